// Authentication objects: the state of one login in a scheme, and the way to
// the authentication plug-in that serves the scheme. auth_factory makes the
// object of a scheme's name; pluggable_auth_scheme holds the process's
// chosen scheme.
#ifndef TEVRA_AUTH_OBJECT_HPP
#define TEVRA_AUTH_OBJECT_HPP

#include <memory>
#include <string>

#include <tevra/error.hpp>
#include <tevra/error_stack.h>
#include <tevra/export.h>
#include <tevra/first_class_object.hpp>

// Scheme names are kept in lower case, the form in which auth_factory compares a scheme.
#define AUTH_INTERFACE "tevra_auth_interface"
#define AUTH_NATIVE_SCHEME "native"
#define AUTH_PAM_SCHEME "pam"
#define AUTH_OSAUTH_SCHEME "osauth"
#define AUTH_GSI_SCHEME "gsi"
#define AUTH_KRB_SCHEME "krb"

// Declared only, so this header needs no GSS-API header; krb_auth_object holds nothing but a
// pointer to it.
struct gss_cred_id_struct;

namespace tevra {

// A derived class's operator== and operator= take its own type, so they add new overloads rather
// than override these. Through an auth_object reference, comparison and assignment reach only
// these three fields, and any derived state is skipped.
class TEVRA_EXPORT auth_object : public first_class_object {
  public:
    // r_error must outlive the object, since only the pointer is kept.
    explicit auth_object(rError_t* r_error);
    // Takes r_error, request_result and context; not the user and zone.
    auth_object(const auth_object& other);
    ~auth_object() override;

    // A derived operator= that takes a derived reference cannot override this one. Assigning
    // through an auth_object& therefore copies only the base fields, whatever the dynamic type.
    virtual auth_object& operator=(const auth_object& other);
    virtual rError_t* r_error() const { return r_error_; }
    virtual std::string request_result() const { return request_result_; }
    virtual void request_result(const std::string& value) { request_result_ = value; }
    virtual std::string context() const { return context_; }
    virtual void context(const std::string& value) { context_ = value; }
    virtual std::string user_name() const { return user_name_; }
    virtual std::string zone_name() const { return zone_name_; }
    virtual void user_name(const std::string& value) { user_name_ = value; }
    virtual void zone_name(const std::string& value) { zone_name_ = value; }
    // Same error stack, request result and context.
    virtual bool operator==(const auth_object& other) const;

  private:
    rError_t* r_error_; // the caller's, not owned
    std::string request_result_;
    std::string user_name_;
    std::string zone_name_;
    std::string context_;
};

using auth_object_ptr = std::shared_ptr<auth_object>;

class TEVRA_EXPORT native_auth_object : public auth_object {
  public:
    explicit native_auth_object(rError_t* r_error);
    native_auth_object(const native_auth_object& other);
    ~native_auth_object() override;
    error resolve(const std::string& interface_name, plugin_ptr& plugin) override;
    error get_re_vars(rule_engine_vars_t& vars) override;
    using auth_object::operator=;
    using auth_object::operator==;
    // Reached only when both sides are statically native_auth_object. Assigning through a base
    // reference leaves digest_ as it was.
    virtual native_auth_object& operator=(const native_auth_object& other);
    virtual bool operator==(const native_auth_object& other) const;
    virtual std::string digest() const { return digest_; }
    virtual void digest(const std::string& value) { digest_ = value; }

  private:
    std::string digest_;
};

class TEVRA_EXPORT pam_auth_object : public auth_object {
  public:
    explicit pam_auth_object(rError_t* r_error);
    pam_auth_object(const pam_auth_object& other);
    ~pam_auth_object() override;
    error resolve(const std::string& interface_name, plugin_ptr& plugin) override;
    error get_re_vars(rule_engine_vars_t& vars) override;
    using auth_object::operator=;
    using auth_object::operator==;
    virtual pam_auth_object& operator=(const pam_auth_object& other);
    virtual bool operator==(const pam_auth_object& other) const;
};

// Keeps its user and zone names in fields of its own.
class TEVRA_EXPORT osauth_auth_object : public auth_object {
  public:
    explicit osauth_auth_object(rError_t* r_error);
    osauth_auth_object(const osauth_auth_object& other);
    ~osauth_auth_object() override;
    error resolve(const std::string& interface_name, plugin_ptr& plugin) override;
    error get_re_vars(rule_engine_vars_t& vars) override;
    std::string user_name() const override { return user_name_; }
    std::string zone_name() const override { return zone_name_; }
    void user_name(const std::string& value) override { user_name_ = value; }
    void zone_name(const std::string& value) override { zone_name_ = value; }
    using auth_object::operator=;
    using auth_object::operator==;
    virtual osauth_auth_object& operator=(const osauth_auth_object& other);
    virtual bool operator==(const osauth_auth_object& other) const;
    virtual std::string digest() const { return digest_; }
    virtual void digest(const std::string& value) { digest_ = value; }

  private:
    std::string user_name_;
    std::string zone_name_;
    std::string digest_;
};

// Declares no copy constructor, so the implicit one runs auth_object's copy constructor and drops
// user and zone. It also copies the creds_ pointer, leaving both objects sharing one handle.
class TEVRA_EXPORT krb_auth_object : public auth_object {
  public:
    explicit krb_auth_object(rError_t* r_error);
    ~krb_auth_object() override;
    error resolve(const std::string& interface_name, plugin_ptr& plugin) override;
    error get_re_vars(rule_engine_vars_t& vars) override;
    // The returned pointer is whatever was last passed to creds(). It is null until then.
    virtual gss_cred_id_struct* creds() const { return creds_; }
    virtual int sock() const { return sock_; }
    virtual std::string service_name() const { return service_name_; }
    virtual std::string digest() const { return digest_; }
    virtual void creds(gss_cred_id_struct* creds) { creds_ = creds; }
    virtual void sock(int sock) { sock_ = sock; }
    virtual void service_name(const std::string& value) { service_name_ = value; }
    virtual void digest(const std::string& value) { digest_ = value; }
    using auth_object::operator==;
    // The same credential handle.
    bool operator==(const krb_auth_object& other) const { return creds_ == other.creds_; }

  private:
    // Two default-constructed objects compare equal under operator==, since both pointers start
    // null.
    gss_cred_id_struct* creds_ = nullptr; // not owned
    // Zero until sock() sets it. Nothing here checks whether the value is a descriptor that is
    // still open.
    int sock_ = 0;
    std::string service_name_;
    std::string digest_;
};

// Any other scheme, named at construction.
class TEVRA_EXPORT generic_auth_object : public auth_object {
  public:
    // scheme is stored unchanged in auth_scheme_, and auth_scheme() returns it later.
    generic_auth_object(const std::string& scheme, rError_t* r_error);
    generic_auth_object(const generic_auth_object& other);
    ~generic_auth_object() override;
    error resolve(const std::string& interface_name, plugin_ptr& plugin) override;
    error get_re_vars(rule_engine_vars_t& vars) override;
    using auth_object::operator=;
    using auth_object::operator==;
    // Takes its own type, so comparing through an auth_object reference ignores auth_scheme_ and
    // sock_.
    virtual bool operator==(const generic_auth_object& other) const;
    virtual generic_auth_object& operator=(const generic_auth_object& other);
    virtual int sock() const { return sock_; }
    virtual void sock(int sock) { sock_ = sock; }
    std::string auth_scheme() const { return auth_scheme_; }

  private:
    std::string auth_scheme_;
    int sock_ = 0;
};

// The GSI scheme: its plug-in is "gsi".
class TEVRA_EXPORT gsi_auth_object : public auth_object {
  public:
    // Adds no state, so its copies and comparisons are those of auth_object.
    explicit gsi_auth_object(rError_t* r_error);
    ~gsi_auth_object() override;
    error resolve(const std::string& interface_name, plugin_ptr& plugin) override;
    error get_re_vars(rule_engine_vars_t& vars) override;
};

// Makes the object of scheme (matched in lower case; anything unknown, the
// empty text too, gives a generic_auth_object). Always succeeds.
TEVRA_EXPORT error auth_factory(const std::string& scheme, rError_t* r_error, auth_object_ptr& ptr);

// The scheme the process's logins use; empty until set.
class TEVRA_EXPORT pluggable_auth_scheme {
  public:
    // get() returns a copy of the stored text, and set() replaces it. Neither takes a lock of its
    // own.
    static pluggable_auth_scheme& get_instance();
    std::string get() const { return scheme_; }
    void set(const std::string& scheme) { scheme_ = scheme; }

  private:
    // The private default constructor means get_instance is the only way to reach an instance. The
    // class keeps a single scheme text, which is empty until set() is called.
    pluggable_auth_scheme() = default;
    std::string scheme_;
};

} // namespace tevra

#endif
