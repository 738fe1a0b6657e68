// tavri_common/exceptions: the program's own failures, the user's cancellation and the
// cancellation interface of the background test controllers.
//
// A failure that may end a measurement derives from TavriBaseException and carries a log
// text, a Portuguese text for the user (possibly empty) and, when the raising code took
// one, the stack where it was built:
//     throw PeerListException("Service list v2 is empty", "...", StackTrace::current());
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavri {

// The call stack at one point of the program, resolved to text when asked.
class StackTrace {
  public:
    // The stack of the caller (this function's own frame left out).
    static StackTrace current();

    explicit StackTrace(std::vector<void*> addresses) : addresses_(std::move(addresses)) {}

    const std::vector<void*>& addresses() const { return addresses_; }
    bool empty() const { return addresses_.empty(); }

    // One line per frame, innermost first: "#0 function+offset (module) [address]".
    std::vector<std::string> frames() const;
    std::string toString() const;

    friend bool operator==(const StackTrace&, const StackTrace&) = default;

  private:
    std::vector<void*> addresses_;
};

class TavriBaseException : public std::exception {
  public:
    const std::string& message() const { return message_; }
    const std::string& userMessage() const { return userMessage_; }
    const std::optional<StackTrace>& stackTrace() const { return stackTrace_; }

    // The kind's own class name ("ServiceException").
    std::string_view className() const { return className_; }
    // "<class name>: <message>".
    const std::string& toString() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

  protected:
    TavriBaseException(std::string_view className, std::string message, std::string userMessage,
                       std::optional<StackTrace> stackTrace);

  private:
    std::string_view className_;
    std::string message_;
    std::string userMessage_;
    std::optional<StackTrace> stackTrace_;
    std::string text_;
};

// A kind of failure: a class of its own that adds nothing but its name.
template <typename Kind>
class TavriExceptionKind : public TavriBaseException {
  public:
    TavriExceptionKind(std::string message, std::string userMessage,
                       std::optional<StackTrace> stackTrace = std::nullopt)
        : TavriBaseException(Kind::kClassName, std::move(message), std::move(userMessage),
                             std::move(stackTrace)) {}
};

// A service an operation needs is missing from a server's or the service list's services.
class ServiceException final : public TavriExceptionKind<ServiceException> {
  public:
    static constexpr std::string_view kClassName = "ServiceException";
    using TavriExceptionKind::TavriExceptionKind;
};

// The identity holds no measurement token, so the bandwidth test may not run.
class BandwidthMeasurementNotAllowed final
    : public TavriExceptionKind<BandwidthMeasurementNotAllowed> {
  public:
    static constexpr std::string_view kClassName = "BandwidthMeasurementNotAllowed";
    using TavriExceptionKind::TavriExceptionKind;
};

// The list of measurement servers is empty or could not be obtained.
class PeerListException final : public TavriExceptionKind<PeerListException> {
  public:
    static constexpr std::string_view kClassName = "PeerListException";
    using TavriExceptionKind::TavriExceptionKind;
};

// No measurement server allowed a measurement or could be chosen.
class PeerSelectionException final : public TavriExceptionKind<PeerSelectionException> {
  public:
    static constexpr std::string_view kClassName = "PeerSelectionException";
    using TavriExceptionKind::TavriExceptionKind;
};

// No usable agent identity could be obtained, or the agent is not registered.
class IdentityException final : public TavriExceptionKind<IdentityException> {
  public:
    static constexpr std::string_view kClassName = "IdentityException";
    using TavriExceptionKind::TavriExceptionKind;
};

// The collector rejected an uploaded report.
class InvalidReportException final : public TavriExceptionKind<InvalidReportException> {
  public:
    static constexpr std::string_view kClassName = "InvalidReportException";
    using TavriExceptionKind::TavriExceptionKind;
};

// The collector's answer to an upload is not the expected one.
class InvalidCollectorResponseException final
    : public TavriExceptionKind<InvalidCollectorResponseException> {
  public:
    static constexpr std::string_view kClassName = "InvalidCollectorResponseException";
    using TavriExceptionKind::TavriExceptionKind;
};

// The user's cancellation of a run. It carries nothing and exists once: it cannot be
// built or copied outside this class, and every raise throws the very same object, so a
// catch site may compare addresses.
class CancelMeasurementException final : public std::exception {
  public:
    [[noreturn]] static void raise();
    // The shared instance as an exception pointer (for code that hands failures on, such
    // as a coroutine's promise).
    static std::exception_ptr pointer();

    const char* what() const noexcept override { return "CancelMeasurementException"; }

  private:
    CancelMeasurementException() = default;
    CancelMeasurementException(const CancelMeasurementException&) = default;
};

// A background test controller that can be asked to stop.
class CancellableTask {
  public:
    virtual ~CancellableTask() = default;
    // Hands the stop request over (without waiting for the task to end); true once done.
    virtual bool cancel() = 0;
};

}  // namespace tavri
