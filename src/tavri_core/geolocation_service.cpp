/*
 * Turns one position request into a filled geolocation result, so that a failed fix becomes part
 * of the result and not an exception. observeGeolocation awaits the location service, then either
 * appends one value or keeps an LmapError from a catch branch, and writes the error and the times
 * below the try for both ways. The caller's result is changed in place.
 */
#include "tavri_core/geolocation_service.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "tavri_common/context_records.h"
#include "tavri_common/environment_conf.h"

namespace tavri {
namespace {

// The unqualified class name of the exception being handled.
std::string currentExceptionTypeName() {
    // Works only inside a handler: with no exception being handled the call gives null, and the
    // answer is "unknown".
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr)
        return "unknown";
    int status = 0;
    // The demangler allocates its text with malloc, so it is released with free once `name` has
    // copied it. When demangling fails, the mangled name is used.
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
    std::free(demangled);
    // The search for the last "::" starts at the first '<', so scopes inside template arguments do
    // not count: "a::B<c::D>" gives "B<c::D>" and not "D>".
    const auto templateStart = name.find('<');
    const auto lastScope = name.rfind("::", templateStart);
    if (lastScope != std::string::npos)
        name.erase(0, lastScope + 2);
    return name;
}

void printLine(const std::string& line) {
    std::cout << line << std::endl;
}

}  // namespace

// The fallback is looked up here and not at the first request, so without a given service the
// platform must be installed before this is made.
GeolocationService::GeolocationService(LocationService* location,
                                       std::chrono::milliseconds timeLimit, const Clock& clock)
    : location_(location ? location : &LocationService::instance()),
      timeLimit_(timeLimit),
      clock_(&clock) {}

// location_ is taken from owned_, which works because owned_ is declared first and so is
// initialized first. A null pointer is not replaced by the process's service here, so the caller
// must give a real one.
GeolocationService::GeolocationService(std::shared_ptr<const LocationService> location,
                                       std::chrono::milliseconds timeLimit, const Clock& clock)
    : owned_(std::move(location)), location_(owned_.get()), timeLimit_(timeLimit), clock_(&clock) {}

std::shared_ptr<GeolocationResult> GeolocationService::makeResult() {
    return std::make_shared<GeolocationResult>(GeolocationResult::runColumns(), std::vector<Json>{},
                                               std::vector<std::string>{});
}

std::string GeolocationService::sourceName() {
    return EnvironmentConf::agentEnvironmentName() + "-geolocator";
}

QCoro::Task<void> GeolocationService::observeGeolocation(
    std::shared_ptr<GeolocationResult> result) const {
    const Clock& clock = *clock_;
    const int64_t startMs = clock.epochMillis();
    std::optional<LmapError> failure;
    try {
        const Position position = co_await location_->getCurrentPosition(timeLimit_);
        // The value is stamped with the clock's time after the fix arrived, not with the fix's own
        // time stamp. Accuracy is rounded to whole metres, so 12.5 becomes 13.
        result->values.push_back(GeolocationPosition{
            .timestamp = clock.epochMillis(),
            .latitude = position.latitude,
            .longitude = position.longitude,
            .accuracy = std::llround(position.accuracy),
            .source = sourceName(),
            .sourceOther = "",
        });
        result->status = Status::ok;
    } catch (const PermissionDeniedException& error) {
        printLine(std::string("[GEOLOCATION]: ") + error.what());
        failure =
            LmapError{.name = "PermissionDenied", .message = error.what(), .stack = std::nullopt};
    } catch (const PositionTimeoutException& error) {
        printLine(std::string("[GEOLOCATION]: ") + error.what() + " ");
        failure =
            LmapError{.name = "TimeoutException", .message = error.what(), .stack = std::nullopt};
    } catch (const std::logic_error&) {
        // Has to stand before the catch-all, which would otherwise record a programming error as a
        // failed fix. The result's status and times are then left as they were.
        throw;
    } catch (...) {
        // Only the type's name is kept, not its text: a disabled location service is recorded as
        // "LocationServiceDisabledException".
        failure = LmapError{.name = "GenericException",
                            .message = currentExceptionTypeName(),
                            .stack = std::nullopt};
    }
    if (failure) {
        result->status = Status::error;
        result->error = std::move(failure);
    }
    // The event time is the moment the request began, even when the fix came seconds later.
    result->eventMs = startMs;
    result->startMs = startMs;
    result->endMs = clock.epochMillis();
}

}  // namespace tavri
