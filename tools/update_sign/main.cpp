// tavri_update_sign keygen PRIVATE_KEY_FILE   makes a key pair: the private key in a new file
//                                             (0600), the public key printed as the setting
// tavri_update_sign public PRIVATE_KEY_FILE   prints the public key of a private key
// tavri_update_sign sign PRIVATE_KEY_FILE PACKAGE
//                                             prints the package's signature for the feed's
//                                             "sparkle:edSignature"
#include <iostream>
#include <string>
#include <vector>

#include "update_sign/update_sign.h"

namespace {

int usage() {
    std::cerr << "usage: tavri_update_sign keygen PRIVATE_KEY_FILE\n"
                 "       tavri_update_sign public PRIVATE_KEY_FILE\n"
                 "       tavri_update_sign sign PRIVATE_KEY_FILE PACKAGE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace sign = tavri::update_sign;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "keygen") {
            const sign::UpdateKeyPair pair = sign::makeKeyPair();
            sign::writePrivateKey(pair, args[1]);
            std::cout << "TAVRI_UPDATE_PUBLIC_KEY=" << pair.publicKeyBase64 << "\n";
            return 0;
        }
        if (args.size() == 2 && args[0] == "public") {
            std::cout << sign::publicKeyOf(sign::readPrivateKey(args[1])) << "\n";
            return 0;
        }
        if (args.size() == 3 && args[0] == "sign") {
            std::cout << sign::signFile(sign::readPrivateKey(args[1]), args[2]) << "\n";
            return 0;
        }
        return usage();
    } catch (const std::exception& error) {
        std::cerr << "tavri_update_sign: " << error.what() << "\n";
        return 1;
    }
}
