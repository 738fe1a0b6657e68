/*
 * Maps names to shared ports for the whole process under one mutex, so of several threads
 * registering the same name only one gets true, and a port obtained by lookup stays alive for its
 * holder after the entry is removed.
 */
#include "tavri_database/port_registry.h"

namespace tavri::store {

PortRegistry& PortRegistry::instance() {
    static PortRegistry registry;
    return registry;
}

bool PortRegistry::registerPort(const std::string& name, std::shared_ptr<NamedPort> port) {
    std::lock_guard lock(mutex_);
    return ports_.emplace(name, std::move(port)).second;
}

std::shared_ptr<NamedPort> PortRegistry::lookup(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(name);
    return it == ports_.end() ? nullptr : it->second;
}

void PortRegistry::remove(const std::string& name) {
    std::shared_ptr<NamedPort> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = ports_.find(name);
    if (it != ports_.end()) {
        dropped = std::move(it->second);
        ports_.erase(it);
    }
}

void PortRegistry::removeIfSame(const std::string& name, const std::shared_ptr<NamedPort>& port) {
    // Declared before the lock and so destroyed after it: a port destructor that calls the
    // registry finds the mutex free.
    std::shared_ptr<NamedPort> dropped;
    std::lock_guard lock(mutex_);
    auto it = ports_.find(name);
    if (it != ports_.end() && it->second == port) {
        dropped = std::move(it->second);
        ports_.erase(it);
    }
}

}  // namespace tavri::store
