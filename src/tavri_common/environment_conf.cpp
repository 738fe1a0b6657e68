/*
 * Builds one set of identification texts from an environment name, a platform version text and
 * compile-time constants, then hands out references to it. The five accessors go through texts(),
 * whose first call reads the setting and asks the platform. Later calls return that same object,
 * so a setting changed afterwards shows only in configuredEnvironmentName().
 */
#include "tavri_common/environment_conf.h"

#include <QString>
#include <QSysInfo>

#include "tavri_common/settings.h"

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace tavri {

namespace {

// The version text goes into an HTTP header: no control characters.
std::string headerSafe(std::string text) {
    for (char& c : text) {
        // Without the cast, a signed char would put UTF-8 bytes from 0x80 up below 0x20 and blank
        // them.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    // A final newline has become a space by now: "6.1\n" ends as "6.1", and text of control
    // characters alone ends empty.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

std::string EnvironmentConf::platformEnvironmentName() {
#ifdef _WIN32
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

std::string EnvironmentConf::platformEnvironmentVersion() {
#ifdef _WIN32
    return QSysInfo::prettyProductName().toStdString() + " " +
           QSysInfo::kernelVersion().toStdString();
#else
    struct utsname name {};
    if (uname(&name) != 0)
        return QSysInfo::prettyProductName().toStdString();
    std::string text = name.sysname;
    text += ' ';
    text += name.release;
    text += ' ';
    text += name.version;
    return text;
#endif
}

std::string EnvironmentConf::configuredEnvironmentName() {
    return setting(environmentNameVariable);
}

EnvironmentTexts EnvironmentConf::build(std::string environmentName,
                                        std::string environmentVersion) {
    EnvironmentTexts t;
    t.agentEnvironmentName = std::move(environmentName);
    // Reads the field, not the parameter, which has been moved from.
    t.engineVersion = t.agentEnvironmentName + "/v" + std::string(appVersion) + " build " +
                      std::string(buildNumber) + " " + std::string(commit);
    t.agentFamily = std::string(family);
    t.agentEnvironmentVersion = headerSafe(std::move(environmentVersion));
    t.userAgent = t.engineVersion + " (" + t.agentFamily + "; " + std::string(engineName) + "; " +
                  t.agentEnvironmentVersion + ")";
    return t;
}

const EnvironmentTexts& EnvironmentConf::texts() {
    // Concurrent first callers wait for one initialisation; if it throws, the next call tries
    // again.
    static const EnvironmentTexts t =
        build(configuredEnvironmentName(), platformEnvironmentVersion());
    return t;
}

const std::string& EnvironmentConf::agentEnvironmentName() {
    return texts().agentEnvironmentName;
}
const std::string& EnvironmentConf::engineVersion() {
    return texts().engineVersion;
}
const std::string& EnvironmentConf::agentFamily() {
    return texts().agentFamily;
}
const std::string& EnvironmentConf::agentEnvironmentVersion() {
    return texts().agentEnvironmentVersion;
}
const std::string& EnvironmentConf::userAgent() {
    return texts().userAgent;
}

}  // namespace tavri
