/*
 * Holds the process's one state observer and implements the observer that prints failure causes to
 * a stream.
 */
#include "tavri_core/state_holder.h"

#include <iostream>

#include "tavri_database/sql.h"

namespace tavri {
namespace {

// Made on first use and never deleted, so it remains usable while other static objects are
// destroyed at exit.
std::shared_ptr<StateObserver>& installed() {
    static auto* observer = new std::shared_ptr<StateObserver>();
    return *observer;
}

}  // namespace

std::shared_ptr<StateObserver> stateObserver() {
    return installed();
}

void installStateObserver(std::shared_ptr<StateObserver> observer) {
    installed() = std::move(observer);
}

TavriStateObserver::TavriStateObserver(std::ostream* console)
    : console_(console != nullptr ? console : &std::cerr) {}

void TavriStateObserver::onError(std::string_view, const std::exception_ptr& error) {
    *console_ << sql::failureCause(error) << std::endl;
}

}  // namespace tavri
