// update_lab_server --cert PEM --key PEM --package FILE --version V [--port N]
//                   [--signing-key PEM] [--system linux] [--critical] [--no-length]
//                   [--chunk BYTES] [--pause MS] [--feed-delay MS]
//                   [--misbehave 404|redirect-https|redirect-http|wrong-bytes|stall=N|close=N]
// Serves one release of FILE in the feed of SYSTEM on 127.0.0.1 over HTTPS until interrupted,
// and prints the settings that point the program at it. Without --signing-key the package is
// signed with a key pair made for this run.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_services/lab_options.h"
#include "http_services/stop_signals.h"
#include "update_server/update_lab_server.h"
#include "update_sign/update_sign.h"

namespace {

using tavri::lab::PackageMisbehaviour;

// Sets the fault from the text of --misbehave. Four names stand alone; stall and close carry an
// octet count, so `stall=4096` sets `cutAfter` to 4096. Other text throws, which main() reports
// before any server is started.
void applyMisbehaviour(const std::string& text, tavri::lab::UpdatePackage& package) {
    static const std::map<std::string, PackageMisbehaviour> plain = {
        {"404", PackageMisbehaviour::notFound},
        {"redirect-https", PackageMisbehaviour::redirectHttps},
        {"redirect-http", PackageMisbehaviour::redirectHttp},
        {"wrong-bytes", PackageMisbehaviour::wrongBytes}};
    // Matched against the whole text, so `404=5` is not taken for `404` and ends up as unknown.
    if (const auto found = plain.find(text); found != plain.end()) {
        package.misbehaviour = found->second;
        return;
    }
    const auto [name, bytes] = tavri::lab::split(text);
    // The name is checked before the number is converted, so a misspelt name is reported as such.
    if (name != "stall" && name != "close")
        throw std::invalid_argument("unknown misbehaviour: " + text);
    package.misbehaviour =
        name == "stall" ? PackageMisbehaviour::stall : PackageMisbehaviour::earlyClose;
    package.cutAfter = static_cast<std::size_t>(tavri::lab::number(bytes));
}

// Reads the whole file into memory, in binary mode so that no octet is translated. An empty file
// gives an empty string; one that cannot be opened throws.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot open " + path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// Parses the options, settles the signing key, then serves until a stop signal. The exit code is 0
// after a stop, 1 for an exception such as an unknown option, and 2 when a required option is
// absent.
int main(int argc, char** argv) {
    namespace lab = tavri::lab;
    namespace sign = tavri::update_sign;
    try {
        lab::UpdateLabOptions options;
        lab::UpdatePackage package;
        lab::UpdateLabItem item;
        // The name under which the package is registered below and the feed item refers to it. It
        // does not depend on the name of the file given with --package.
        item.package = "tavri.deb";
        std::string system = "linux";
        std::string packageFile;
        int port = 0;
        int feedDelay = 0;
        const std::vector<std::string> args(argv + 1, argv + argc);
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Fetches the value of the current option and moves `i` onto it, so the loop goes on
            // behind it. The next argument is taken whatever it looks like: `--cert --key` makes
            // `--key` the certificate.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(args[i] + " needs a value");
                return args[++i];
            };
            // Bound to the element, not to the index, so it still names the option after value()
            // has moved `i`.
            const std::string& option = args[i];
            if (option == "--cert")
                options.certificate = value();
            else if (option == "--key")
                options.certificateKey = value();
            else if (option == "--signing-key")
                options.signingKeyPem = sign::readPrivateKey(value());
            else if (option == "--package")
                packageFile = value();
            else if (option == "--version")
                item.version = value();
            else if (option == "--port")
                port = lab::number(value());
            else if (option == "--system")
                system = value();
            else if (option == "--critical")
                item.critical = true;
            else if (option == "--no-length")
                package.contentLength = false;
            else if (option == "--chunk")
                package.chunkSize = static_cast<std::size_t>(lab::number(value()));
            else if (option == "--pause")
                package.chunkPause = std::chrono::milliseconds(lab::number(value()));
            else if (option == "--feed-delay")
                feedDelay = lab::number(value());
            else if (option == "--misbehave")
                applyMisbehaviour(value(), package);
            else
                throw std::invalid_argument("unknown option " + option);
        }
        // Checked once all arguments are read, so their order is free. An empty value counts as
        // absent.
        if (options.certificate.empty() || options.certificateKey.empty() || packageFile.empty() ||
            item.version.empty()) {
            std::cerr << "usage: update_lab_server --cert PEM --key PEM --package FILE --version V "
                         "[--port N] [--signing-key PEM] [--system NAME] [--critical] "
                         "[--no-length] [--chunk BYTES] [--pause MS] [--feed-delay MS] "
                         "[--misbehave 404|redirect-https|redirect-http|wrong-bytes|stall=N|"
                         "close=N]\n";
            return 2;
        }
        // Without a given key, each run has a new pair, so a program set up with the public key of
        // an earlier run must be given the new one.
        if (options.signingKeyPem.empty())
            options.signingKeyPem = sign::makeKeyPair().privateKeyPem;
        // Derived from the private key in both cases, so the printed key belongs to the one handed
        // to the server.
        const std::string publicKey = sign::publicKeyOf(options.signingKeyPem);
        item.os = system;
        package.bytes = fileBytes(packageFile);

        lab::UpdateLabServer server(options);
        // The package and its feed entry are in place before start(), so the first request already
        // finds them.
        server.setPackage(item.package, package);
        server.setAppcast(lab::appcastPathOf(system), {item});
        server.setAppcastDelay(std::chrono::milliseconds(feedDelay));
        const tavri::lab::StopSignals stopSignals;
        server.start(static_cast<uint16_t>(port));
        // Printed after start(), because with port 0 the address is not known earlier. The flush
        // lets a script reading through a pipe get the settings while this process goes on
        // waiting.
        std::cout << "TAVRI_DOWNLOAD_BASE_URL=" << server.baseUrl()
                  << "\nTAVRI_UPDATE_PUBLIC_KEY=" << publicKey << std::endl;
        stopSignals.wait();
        server.stop();
        return 0;
    } catch (const std::exception& error) {
        // Goes to the error stream, which keeps the standard output free for the settings.
        std::cerr << "update_lab_server: " << error.what() << "\n";
        return 1;
    }
}
