// Tests of the self-updater and of the screens that follow it: the update lab over the lab's
// certificates, a signing key pair made once per test binary, the settings that point the
// updater at the lab, the process's preference store over a file of the test's own, and
// recorders of what the updater does outside itself (telemetry, the launch, the exit).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/lab_certificates.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "tavri_common/settings.h"
#include "tavri_common/telemetry.h"
#include "tavri_core/preference_store.h"
#include "tavri_updater/package_launcher.h"
#include "tavri_updater/tavri_updater.h"
#include "update_server/update_lab_server.h"
#include "update_sign/update_sign.h"

namespace tavri::test {

// Every telemetry call the updater and the screens make, as "span NAME", "start KEY NAME",
// "end KEY NAME" and "event NAME", in order.
struct RecordingTelemetry : NullTelemetryClient {
    std::vector<std::string> calls;

    void event(std::string name, TelemetryAttributes) override { calls.push_back("event " + name); }
    void timedEventStart(std::string key, std::string name) override {
        calls.push_back("start " + key + " " + name);
    }
    void timedEventEnd(std::string key, std::string name) override {
        calls.push_back("end " + key + " " + name);
    }
    void span(std::string name, std::function<void()> body) override {
        calls.push_back("span " + name);
        NullTelemetryClient::span(std::move(name), std::move(body));
    }
};

// A launcher that opens nothing: it records each package with its bytes at that moment.
class FakePackageLauncher final : public PackageLauncher {
  public:
    bool hasHandler = true;
    // The handler there is: a package installer unless the test says otherwise.
    PackageHandler desktopHandler{"org.debian.apt.desktop", "Instalador de pacotes",
                                  PackageHandler::Installs::yes};
    bool refuses = false;
    std::vector<std::filesystem::path> opened;
    std::vector<std::string> openedBytes;
    // Called at the launch, for a look at what surrounds it.
    std::function<void(const std::filesystem::path&)> onOpen;

    QCoro::Task<std::optional<PackageHandler>> handler(std::filesystem::path) override {
        if (!hasHandler)
            co_return std::nullopt;
        co_return desktopHandler;
    }
    void open(const std::filesystem::path& package) override {
        if (refuses)
            throw PackageLaunchError("the desktop refused the package");
        if (onOpen)
            onOpen(package);
        // In one read: byte by byte, a large package takes seconds under a sanitizer.
        std::string bytes(std::filesystem::file_size(package), '\0');
        std::ifstream(package, std::ios::binary).read(bytes.data(), std::ssize(bytes));
        openedBytes.push_back(std::move(bytes));
        opened.push_back(package);
    }
};

// Every event of the updater's status stream, as it came.
class StatusRecorder {
  public:
    explicit StatusRecorder(const TavriUpdater& updater)
        : subscription_(updater.updateStatusStream().listen(
              [this](const UpdateStatus& status) { events.push_back(status); })) {}
    bool ended() const { return !events.empty() && events.back().isCompletion(); }

    std::vector<UpdateStatus> events;

  private:
    ReplayStream<UpdateStatus>::Subscription subscription_;
};

class UpdateLabTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ensureCoreApplication();
        tls_ = new LabCertificates;
        keys_ = new update_sign::UpdateKeyPair(update_sign::makeKeyPair());
    }
    static void TearDownTestSuite() {
        delete keys_;
        delete tls_;
    }

    void SetUp() override {
        PreferenceStore::resetInstance(dir_ / "config" / "preferences.json");
        lab_ = std::make_unique<lab::UpdateLabServer>(lab::UpdateLabOptions{
            tls_->files.serverCertificate, tls_->files.serverKey, keys_->privateKeyPem});
        lab_->start();
        useSettings(keys_->publicKeyBase64);
        telemetry_ = std::make_shared<RecordingTelemetry>();
        installTelemetryClient(telemetry_);
    }
    void TearDown() override {
        installTelemetryClient(nullptr);
        setTestSettingsSource(nullptr);
        lab_->stop();
        PreferenceStore::resetInstance(dir_ / "closed" / "preferences.json");
    }

    // The update key and the download server the updater sees (the lab's by default).
    void useSettings(std::string publicKey, std::optional<std::string> downloadBase = {}) {
        std::map<std::string, std::string> values{
            {"TAVRI_UPDATE_PUBLIC_KEY", std::move(publicKey)},
            {"TAVRI_DOWNLOAD_BASE_URL", downloadBase.value_or(lab_->baseUrl())}};
        setTestSettingsSource(std::make_shared<SettingsSource>(
            programSettingsTable(),
            [values](const std::string& name) -> std::optional<std::string> {
                const auto found = values.find(name);
                if (found == values.end())
                    return std::nullopt;
                return found->second;
            }));
    }

    // This system's feed offers `items`.
    void offer(std::vector<lab::UpdateLabItem> items) {
        lab_->setAppcast(lab::appcastPathOf("linux"), std::move(items));
    }
    static std::string feedPath() { return lab::appcastPathOf("linux"); }

    // `size` bytes that differ from one position to the next. They repeat every 251 bytes, so
    // all but the first period are copied, not computed: a sanitizer checks each byte written.
    static std::string packageBytes(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < std::min<std::size_t>(size, 251); ++i)
            bytes[i] = static_cast<char>((i * 31 + 7) % 251);
        for (std::size_t done = 251; done < size; done *= 2)
            std::memcpy(bytes.data() + done, bytes.data(), std::min(done, size - done));
        return bytes;
    }

    // An updater of the test's own over the test's folder, launcher and exit, its times cut.
    TavriUpdaterOptions updaterOptions(const Clock& clock) {
        TavriUpdaterOptions options;
        options.installedVersion = "1.0.78";
        options.clock = &clock;
        options.launcher = launcher_;
        options.exit = [this](int code) { exits_.push_back(code); };
        options.temporaryFolder = temporary_.path();
        options.exitDelay = std::chrono::milliseconds(200);
        options.silenceTimeout = std::chrono::milliseconds(400);
        options.feedLimit = std::chrono::milliseconds(3000);
        return options;
    }

    static inline LabCertificates* tls_ = nullptr;
    static inline update_sign::UpdateKeyPair* keys_ = nullptr;
    TempDir dir_;
    TempDir temporary_;
    std::unique_ptr<lab::UpdateLabServer> lab_;
    std::shared_ptr<RecordingTelemetry> telemetry_;
    std::shared_ptr<FakePackageLauncher> launcher_ = std::make_shared<FakePackageLauncher>();
    std::vector<int> exits_;
};

}  // namespace tavri::test
