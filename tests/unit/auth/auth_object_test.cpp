// Authentication objects, the factory and the process's scheme slot.
#include <typeinfo>

#include <gtest/gtest.h>

#include <tevra/auth_object.hpp>
#include <tevra/error_codes.h>

namespace {

// Known scheme names are matched whatever their case, so "PaM" and "Gsi" still give their own
// classes. Any other text, including an empty string or one with a leading space, gives a generic
// object that keeps the scheme in lower case: "Foo" becomes "foo" and " native" stays " native".
TEST(auth_factory, makes_the_object_of_the_scheme_whatever_its_case)
{
    struct factory_case {
        const char* scheme;
        const std::type_info& type;
        const char* generic_name; // for generic objects
    };
    const factory_case cases[] = {
        {"NATIVE", typeid(tevra::native_auth_object), nullptr},
        {"PaM", typeid(tevra::pam_auth_object), nullptr},
        {"osauth", typeid(tevra::osauth_auth_object), nullptr},
        {"Gsi", typeid(tevra::gsi_auth_object), nullptr},
        {"KRB", typeid(tevra::krb_auth_object), nullptr},
        {"Foo", typeid(tevra::generic_auth_object), "foo"},
        {"", typeid(tevra::generic_auth_object), ""},
        {" native", typeid(tevra::generic_auth_object), " native"},
    };
    // One error record is shared by every case, so r_error() can be compared by address. That
    // proves each object holds the very pointer the caller gave.
    rError_t errors{};
    for (const factory_case& c : cases) {
        SCOPED_TRACE(c.scheme);
        tevra::auth_object_ptr ptr;
        EXPECT_TRUE(tevra::auth_factory(c.scheme, &errors, ptr).ok());
        ASSERT_TRUE(ptr);
        EXPECT_EQ(typeid(*ptr), c.type);
        EXPECT_EQ(ptr->r_error(), &errors);
        if (c.generic_name) {
            // This downcast is reached only on the generic rows, whose dynamic type the typeid
            // check above has just confirmed.
            EXPECT_EQ(static_cast<tevra::generic_auth_object&>(*ptr).auth_scheme(), c.generic_name);
        }
    }
}

TEST(auth_object, resolve_refuses_other_interfaces_naming_class_and_interface)
{
    struct refusal_case {
        const char* scheme;
        const char* message;
    };
    // The messages are matched as substrings of result(). The krb row expects different wording,
    // with quotes and a trailing period, so each class's text is pinned on its own.
    const refusal_case cases[] = {
        {"native", "native_auth_object does not support a [tevra_network_interface] plugin interface"},
        {"pam", "pam_auth_object does not support a [tevra_network_interface] plugin interface"},
        {"osauth", "osauth_auth_object does not support a [tevra_network_interface] plugin interface"},
        {"other", "generic_auth_object does not support a [tevra_network_interface] plugin interface"},
        {"krb", "krb_auth_object does not support a \"tevra_network_interface\" plugin interface."},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.scheme);
        tevra::auth_object_ptr ptr;
        ASSERT_TRUE(tevra::auth_factory(c.scheme, nullptr, ptr).ok());
        tevra::plugin_ptr plugin;
        // None of these auth objects offers the network interface. The test checks that the error
        // code is SYS_INVALID_INPUT_PARAM and that the plugin pointer stays empty.
        const tevra::error ret = ptr->resolve("tevra_network_interface", plugin);
        EXPECT_FALSE(ret.ok());
        EXPECT_EQ(ret.code(), SYS_INVALID_INPUT_PARAM);
        EXPECT_NE(ret.result().find(c.message), std::string::npos) << ret.result();
        EXPECT_FALSE(plugin);
    }
}

// With the plugin home pointing at a directory that does not exist, an unknown scheme still gets a
// generic object from the factory. It fails only later, at resolve, and the test asks only for a
// negative code.
TEST(auth_object, a_scheme_without_a_plugin_fails_at_resolve)
{
    ::setenv("TEVRA_PLUGINS_HOME", "/nonexistent-tevra-plugins", 1);
    tevra::auth_object_ptr ptr;
    ASSERT_TRUE(tevra::auth_factory("nosuchscheme", nullptr, ptr).ok());
    tevra::plugin_ptr plugin;
    const tevra::error ret = ptr->resolve(AUTH_INTERFACE, plugin);
    EXPECT_FALSE(ret.ok());
    EXPECT_LT(ret.code(), 0);
    EXPECT_FALSE(plugin);
    ::unsetenv("TEVRA_PLUGINS_HOME");
}

TEST(auth_object, variables_for_policy_hooks)
{
    struct vars_case {
        const char* scheme;
        tevra::rule_engine_vars_t expected;
    };
    const vars_case cases[] = {
        {"native", {{"zone_name", ""}, {"user_name", ""}, {"digest", ""}}},
        {"pam", {{"zone_name", ""}, {"user_name", ""}}},
        {"osauth", {{"zone_name", ""}, {"user_name", ""}, {"digest", ""}}},
        {"krb", {{"socket", "0"}, {"serviceName", ""}, {"digest", ""}}},
        {"other", {{"kept", "yes"}}},
    };
    for (const vars_case& c : cases) {
        SCOPED_TRACE(c.scheme);
        tevra::auth_object_ptr ptr;
        ASSERT_TRUE(tevra::auth_factory(c.scheme, nullptr, ptr).ok());
        tevra::rule_engine_vars_t vars;
        // Only the generic row is seeded, to show that its get_re_vars leaves existing entries in
        // place and adds none. Fresh objects of the known schemes report empty strings, and krb
        // reports its unset socket as "0".
        if (std::string(c.scheme) == "other") {
            vars["kept"] = "yes";
        }
        EXPECT_TRUE(ptr->get_re_vars(vars).ok());
        EXPECT_EQ(vars, c.expected);
    }
}

// Copy construction keeps different fields per class. The generic copy keeps scheme, socket,
// context and error pointer but comes back with empty user and zone names. The native copy keeps
// user name and digest and compares equal through the base-class operator==.
TEST(auth_object, copies_keep_what_each_class_copies)
{
    rError_t errors{};
    tevra::generic_auth_object generic("foo", &errors);
    generic.sock(7);
    generic.user_name("alice");
    generic.zone_name("zone");
    generic.context("ctx");
    const tevra::generic_auth_object generic_copy(generic);
    EXPECT_EQ(generic_copy.auth_scheme(), "foo");
    EXPECT_EQ(generic_copy.sock(), 7);
    EXPECT_EQ(generic_copy.user_name(), "");
    EXPECT_EQ(generic_copy.zone_name(), "");
    EXPECT_EQ(generic_copy.context(), "ctx");
    EXPECT_EQ(generic_copy.r_error(), &errors);

    tevra::native_auth_object native(&errors);
    native.user_name("bob");
    native.digest("d");
    const tevra::native_auth_object native_copy(native);
    EXPECT_EQ(native_copy.user_name(), "bob");
    EXPECT_EQ(native_copy.digest(), "d");
    EXPECT_TRUE(static_cast<const tevra::auth_object&>(native_copy) == native);

    tevra::osauth_auth_object osauth(nullptr);
    osauth.user_name("carol");
    EXPECT_EQ(osauth.user_name(), "carol");
    // The osauth class keeps its own user name. Its setter does not touch the base-class field,
    // which the qualified call reads.
    EXPECT_EQ(osauth.auth_object::user_name(), ""); // the base field stays empty
}

// The slot is one instance per process, so this expects no earlier test in the same binary to have
// set it. After this test it holds "osauth" for the rest of the run.
TEST(pluggable_auth_scheme, is_empty_until_set_and_one_per_process)
{
    tevra::pluggable_auth_scheme& slot = tevra::pluggable_auth_scheme::get_instance();
    EXPECT_EQ(slot.get(), "");
    slot.set("osauth");
    EXPECT_EQ(tevra::pluggable_auth_scheme::get_instance().get(), "osauth");
}

} // namespace
