/*
 * Records call stacks as raw addresses and turns them into text on request, composes the text of
 * the program's failures, and keeps the one cancellation object. StackTrace::current() stores
 * addresses only; symbol lookup and demangling wait for frames(), which repeats them on each call.
 * Without the backtrace headers, traces are empty and frames() gives no lines.
 */
#include "tavri_common/exceptions.h"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <utility>

#if __has_include(<execinfo.h>) && __has_include(<cxxabi.h>)
#include <cxxabi.h>
#include <execinfo.h>
#define TAVRI_HAVE_BACKTRACE 1
#endif

namespace tavri {

namespace {

// Deeper stacks lose their outermost frames.
constexpr int kMaxFrames = 64;

#ifdef TAVRI_HAVE_BACKTRACE
// backtrace_symbols writes "module(mangled+offset) [address]"; the mangled name is made
// readable where the demangler knows it.
std::string demangledFrame(const char* symbol) {
    std::string line(symbol);
    const auto open = line.find('(');
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    // "app(_Z3foov+0x1a) [0x4011]" has open 3 and plus 11, giving "app(foo()+0x1a) [0x4011]";
    // "app(+0x1a)" holds no name and stays as it is.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
        return line;
    }
    const std::string mangled = line.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !name) {
        return line;
    }
    return line.substr(0, open + 1) + name.get() + line.substr(plus);
}
#endif

}  // namespace

StackTrace StackTrace::current() {
#ifdef TAVRI_HAVE_BACKTRACE
    void* buffer[kMaxFrames + 1];
    const int count = ::backtrace(buffer, kMaxFrames + 1);
    if (count <= 1) {
        return StackTrace({});
    }
    // Entry 0 is this function's own frame, hence the one extra slot in the buffer.
    return StackTrace(std::vector<void*>(buffer + 1, buffer + count));
#else
    return StackTrace({});
#endif
}

std::vector<std::string> StackTrace::frames() const {
    std::vector<std::string> lines;
    lines.reserve(addresses_.size());
#ifdef TAVRI_HAVE_BACKTRACE
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        ::backtrace_symbols(addresses_.data(), static_cast<int>(addresses_.size())), &std::free);
    for (std::size_t i = 0; i < addresses_.size(); ++i) {
        char index[24];
        const auto end = std::to_chars(index, index + sizeof index, i).ptr;
        std::string frame = "#" + std::string(index, end) + " ";
        frame += symbols ? demangledFrame(symbols.get()[i]) : std::string("??");
        lines.push_back(std::move(frame));
    }
#endif
    return lines;
}

std::string StackTrace::toString() const {
    std::string text;
    for (const std::string& frame : frames()) {
        text += frame;
        text += '\n';
    }
    return text;
}

// text_ is declared last, so it is built from members already set; the message parameter is moved
// from by then. className_ is only a view: its characters must outlive the exception.
TavriBaseException::TavriBaseException(std::string_view className, std::string message,
                                       std::string userMessage,
                                       std::optional<StackTrace> stackTrace)
    : className_(className),
      message_(std::move(message)),
      userMessage_(std::move(userMessage)),
      stackTrace_(std::move(stackTrace)),
      text_(std::string(className_) + ": " + message_) {}

std::exception_ptr CancelMeasurementException::pointer() {
    // Thrown once to obtain a pointer; the static then keeps the object alive between raises.
    static const std::exception_ptr instance = [] {
        try {
            throw CancelMeasurementException();
        } catch (...) {
            return std::current_exception();
        }
    }();
    return instance;
}

void CancelMeasurementException::raise() {
    std::rethrow_exception(pointer());
}

}  // namespace tavri
