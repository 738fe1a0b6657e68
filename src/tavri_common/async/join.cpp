/*
 * Builds the text of a two-branch failure at construction, so what() only returns a stored string.
 */
#include "tavri_common/async/join.h"

#include "tavri_common/logging.h"

namespace tavri {
namespace {

std::string describeBranch(const std::exception_ptr& error) {
    return error ? describeException(error) : "none";
}

}  // namespace

// text_ reads the members, since the parameters are already moved from.
ParallelPhaseError::ParallelPhaseError(std::exception_ptr first, std::exception_ptr second)
    : first_(std::move(first)),
      second_(std::move(second)),
      text_("ParallelPhaseError: " + describeBranch(first_) + "; " + describeBranch(second_)) {}

}  // namespace tavri
