/*
 * Tests how network and authentication plug-ins are loaded, through tcp_object, the global
 * per-type managers netwk_mgr and auth_mgr, and load_plugin, then sends a framed message through
 * the TCP plug-in over a socket pair. The fixture skips each plug-in test when TEVRA_PLUGINS_HOME
 * is unset. The managers are namespace-scope objects, so a plug-in one test loads stays cached
 * there for later tests in the same process. The last test needs no plug-in: it checks that the
 * transport entry points refuse a null network object.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/network_plugin.hpp>
#include <tevra/transport.hpp>

#include "core/src/plugins/plugin_loader.hpp"
#include "core/src/plugins/plugin_manager.hpp"
#include "socket_pair.hpp"

namespace {

// The test's environment names the build's plug-in directory.
class plugin_loading : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp marks the test skipped and its body does not run, so a build without
        // plug-ins reports skips rather than failures.
        if (!std::getenv("TEVRA_PLUGINS_HOME")) {
            GTEST_SKIP() << "TEVRA_PLUGINS_HOME is not set";
        }
    }
};

TEST_F(plugin_loading, tcp_object_loads_the_tcp_plugin_once)
{
    tevra::tcp_object object;
    tevra::plugin_ptr first;
    tevra::error ret = object.resolve(NETWORK_INTERFACE, first);
    ASSERT_TRUE(ret.ok()) << ret.result();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->instance_name(), TCP_NETWORK_PLUGIN);
    // The resolved plugin_ptr must also cast to the network interface, not just carry the right
    // instance name.
    EXPECT_TRUE(std::dynamic_pointer_cast<tevra::network>(first));

    tevra::network_ptr cached;
    // After the first resolve the network manager already holds the plug-in under its instance
    // name.
    ASSERT_TRUE(tevra::netwk_mgr.resolve(TCP_NETWORK_PLUGIN, cached).ok());
    // The pointers are compared as plugin_base pointers, which shows the cached entry is the same
    // object and not a second load.
    EXPECT_EQ(static_cast<tevra::plugin_base*>(cached.get()), first.get());

    tevra::plugin_ptr second;
    // A second resolve on the same object must hand back the same instance.
    ASSERT_TRUE(object.resolve(NETWORK_INTERFACE, second).ok());
    EXPECT_EQ(second.get(), first.get());
}

TEST_F(plugin_loading, failures_name_their_cause)
{
    tevra::network_ptr net;
    tevra::error ret = tevra::netwk_mgr.resolve("never_loaded", net);
    EXPECT_EQ(ret.code(), SYS_PLUGIN_NOT_FOUND);

    ret = tevra::netwk_mgr.init_from_type(ProcessType, "no_such_plugin", "no_such_plugin", "no_such_plugin", "", net);
    EXPECT_EQ(ret.code(), SYS_PLUGIN_NOT_FOUND);
    // The error text must carry the library file name the loader built from the plug-in name.
    EXPECT_NE(ret.result().find("libno_such_plugin.so"), std::string::npos);

    // Nothing is left of "!! ??" once cleaned, so no path is built from it.
    tevra::plugin_ptr plugin;
    ret = tevra::load_plugin("network", "!! ??", "odd", "", plugin);
    EXPECT_EQ(ret.code(), SYS_INVALID_INPUT_PARAM);
    // "../auth/native" cleans to "authnative": it cannot climb out of the type directory.
    ret = tevra::load_plugin("network", "../auth/native", "climber", "", plugin);
    EXPECT_EQ(ret.code(), SYS_PLUGIN_NOT_FOUND);
    // Failed lookups and loads leave their out-pointers empty.
    EXPECT_FALSE(net);
    EXPECT_FALSE(plugin);
}

TEST_F(plugin_loading, plugins_are_cached_per_type)
{
    // An authentication plug-in is found by the authentication manager only.
    tevra::plugin_ptr plugin;
    ASSERT_TRUE(tevra::load_plugin("auth", "native", "native", "", plugin).ok());
    tevra::auth_plugin_ptr auth;
    EXPECT_TRUE(tevra::auth_mgr.resolve("native", auth).ok());
    tevra::network_ptr net;
    // The network manager has no entry under that name, even though the authentication manager
    // loaded one under it.
    EXPECT_EQ(tevra::netwk_mgr.resolve("native", net).code(), SYS_PLUGIN_NOT_FOUND);
}

TEST_F(plugin_loading, missing_plugin_directory_gives_not_found)
{
    // The value is copied into a std::string before setenv replaces the variable, because the
    // pointer getenv returned may not stay valid after that.
    const std::string saved = std::getenv("TEVRA_PLUGINS_HOME");
    setenv("TEVRA_PLUGINS_HOME", "/nonexistent/plugins", 1);
    tevra::network_ptr net;
    tevra::error ret = tevra::netwk_mgr.init_from_type(ProcessType, "tcp", "tcp", "tcp_elsewhere", "", net);
    // The directory is restored before the check, so later tests in the process see the real
    // plug-in directory.
    setenv("TEVRA_PLUGINS_HOME", saved.c_str(), 1);
    EXPECT_EQ(ret.code(), SYS_PLUGIN_NOT_FOUND);
}

TEST_F(plugin_loading, messages_travel_through_the_tcp_plugin)
{
    tevra::test::socket_pair pair;
    auto sender = std::make_shared<tevra::tcp_object>();
    // Each tcp_object wraps one end of the pair, so whatever the sender writes, the receiver
    // reads.
    sender->socket_handle(pair.near_end);
    auto receiver = std::make_shared<tevra::tcp_object>();
    receiver->socket_handle(pair.far_end);

    std::string payload = "<StartupPack_PI/>";
    // The buffer points at payload's own bytes, so payload must outlive the send.
    bytesBuf_t structure{static_cast<int>(payload.size()), payload.data()};
    // The 9 travels as the header's intInfo and is checked on the receiving side.
    tevra::error ret = sendGrixMsg(sender, GRIX_CONNECT_T, &structure, nullptr, nullptr, 9, XML_PROT);
    ASSERT_TRUE(ret.ok()) << ret.result();

    msgHeader_t header{};
    timeval tv{5, 0};
    ret = readMsgHeader(receiver, &header, &tv);
    ASSERT_TRUE(ret.ok()) << ret.result();
    EXPECT_STREQ(header.type, GRIX_CONNECT_T);
    EXPECT_EQ(header.intInfo, 9);
    bytesBuf_t got{};
    bytesBuf_t errors{};
    // The same timeval is passed to both the header read and the body read.
    ret = readMsgBody(receiver, &header, &got, nullptr, &errors, XML_PROT, &tv);
    ASSERT_TRUE(ret.ok()) << ret.result();
    EXPECT_EQ(std::string(static_cast<char*>(got.buf), got.len), payload);
    // Releases the body buffer that readMsgBody filled.
    clearBBuf(&got);

    // A peer gone mid-message gives the framing code through the plug-in.
    pair.close_near();
    ret = readMsgHeader(receiver, &header, &tv);
    EXPECT_EQ(ret.code(), SYS_SOCK_READ_ERR);
}

TEST(transport, null_network_object_is_refused)
{
    msgHeader_t header{};
    // Each entry point checks the network object first; the body read reports its own input error
    // code instead of SYS_INVALID_INPUT_PARAM.
    EXPECT_EQ(sendGrixMsg(nullptr, GRIX_API_REQ_T, nullptr, nullptr, nullptr, 0, XML_PROT).code(),
              SYS_INVALID_INPUT_PARAM);
    EXPECT_EQ(readMsgHeader(nullptr, &header, nullptr).code(), SYS_INVALID_INPUT_PARAM);
    EXPECT_EQ(readMsgBody(nullptr, nullptr, nullptr, nullptr, nullptr, XML_PROT, nullptr).code(),
              SYS_READ_MSG_BODY_INPUT_ERR);
}

} // namespace
