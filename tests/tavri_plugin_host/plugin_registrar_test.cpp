/*
 * Drives the registrar manager through the C handle functions a host calls. Two handles each get a
 * registrar, the registrars take ownership of recording plug-ins, and destroying a handle must
 * destroy its own plug-ins and no others.
 */
#include "tavri_plugin_host/plugin_registrar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavri::plugin_host {
namespace {

// Writes its name into a shared list when destroyed, so a test sees which
// plug-ins went, in which order, and how often.
class RecordingPlugin : public Plugin {
  public:
    RecordingPlugin(std::string name, std::vector<std::string>& destroyed)
        : name_(std::move(name)), destroyed_(destroyed) {}
    ~RecordingPlugin() override { destroyed_.push_back(name_); }

  private:
    std::string name_;
    // Only a reference, so the list must outlive every plug-in that writes to it.
    std::vector<std::string>& destroyed_;
};

TEST(PluginRegistrarManager, KeepsOneRegistrarPerHandleUntilTheHostDestroysIt) {
    auto& manager = PluginRegistrarManager::instance();
    TavriPluginRegistrarRef first = TavriPluginRegistrarCreate();
    TavriPluginRegistrarRef second = TavriPluginRegistrarCreate();
    std::vector<std::string> destroyed;

    PluginRegistrar* firstRegistrar = manager.registrarFor(first);
    ASSERT_NE(firstRegistrar, nullptr);
    // Asking again for the same handle gives the same object, not a new one.
    EXPECT_EQ(manager.registrarFor(first), firstRegistrar);
    EXPECT_EQ(firstRegistrar->handle(), first);
    PluginRegistrar* secondRegistrar = manager.registrarFor(second);
    EXPECT_NE(secondRegistrar, firstRegistrar);
    EXPECT_EQ(manager.registrarFor(nullptr), nullptr);

    firstRegistrar->addPlugin(std::make_unique<RecordingPlugin>("a", destroyed));
    // A null plug-in is accepted and leaves no trace in the lists below.
    firstRegistrar->addPlugin(nullptr);
    firstRegistrar->addPlugin(std::make_unique<RecordingPlugin>("b", destroyed));
    secondRegistrar->addPlugin(std::make_unique<RecordingPlugin>("c", destroyed));

    TavriPluginRegistrarDestroy(first);
    // Plug-ins go in reverse order of adding, so "b" before "a". "c" belongs to the other handle
    // and is still alive.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"b", "a"}));
    TavriPluginRegistrarDestroy(second);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
}  // namespace tavri::plugin_host
