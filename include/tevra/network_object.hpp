// Network objects: the transport state of one connection (the socket, and
// for SSL the session and the transfer-encryption settings), and the way to
// the network plug-in ("tcp" or "ssl") that moves its bytes.
#ifndef TEVRA_NETWORK_OBJECT_HPP
#define TEVRA_NETWORK_OBJECT_HPP

#include <memory>
#include <string>
#include <vector>

#include <tevra/cs_negotiation.h>
#include <tevra/export.h>
#include <tevra/first_class_object.hpp>
#include <tevra/rc_comm.h>

namespace tevra {

// Abstract base of the transports. Because resolve is pure virtual, only tcp_object or ssl_object
// can be created, and both share the socket handle kept here.
class TEVRA_EXPORT network_object : public first_class_object {
  public:
    network_object() = default;
    explicit network_object(const rcComm_t& conn);
    explicit network_object(const rsComm_t& conn);
    network_object(const network_object&) = default;
    ~network_object() override;

    // Each derived transport overrides this to hand back the network plug-in for interface_name.
    error resolve(const std::string& interface_name, plugin_ptr& plugin) override = 0;
    error get_re_vars(rule_engine_vars_t& vars) override;
    virtual network_object& operator=(const network_object& other);
    virtual bool operator==(const network_object& other) const;
    // Write the object's state back into a connection record; -130000 for null.
    virtual error to_client(rcComm_t* conn);
    // The server-side counterpart of to_client, taking an rsComm_t instead.
    virtual error to_server(rsComm_t* conn);
    virtual int socket_handle() const { return socket_handle_; }
    virtual void socket_handle(int sock) { socket_handle_ = sock; }

  private:
    // Holds 0 after default construction until the socket_handle setter stores a descriptor; the
    // defaulted copy constructor copies the number, so copies refer to the same socket.
    int socket_handle_ = 0;
};

using network_object_ptr = std::shared_ptr<network_object>;

class TEVRA_EXPORT tcp_object : public network_object {
  public:
    tcp_object() = default;
    explicit tcp_object(const rcComm_t& conn);
    explicit tcp_object(const rsComm_t& conn);
    tcp_object(const tcp_object&) = default;
    ~tcp_object() override;

    error resolve(const std::string& interface_name, plugin_ptr& plugin) override;
    error get_re_vars(rule_engine_vars_t& vars) override;
    // These overloads hide the base class's operator= and operator==. The using declarations below
    // bring those back, so a tcp_object can still be assigned from or compared with a plain
    // network_object.
    virtual tcp_object& operator=(const tcp_object& other);
    virtual bool operator==(const tcp_object& other) const;
    using network_object::operator=;
    using network_object::operator==;
};

// The only derived class that overrides to_client and to_server. Besides the socket, it carries
// the SSL context and session, the peer host and the transfer-encryption settings.
class TEVRA_EXPORT ssl_object : public network_object {
  public:
    ssl_object() = default;
    explicit ssl_object(const rcComm_t& conn);
    explicit ssl_object(const rsComm_t& conn);
    ssl_object(const ssl_object&) = default;
    ~ssl_object() override;

    error resolve(const std::string& interface_name, plugin_ptr& plugin) override;
    error get_re_vars(rule_engine_vars_t& vars) override;
    error to_client(rcComm_t* conn) override;
    error to_server(rsComm_t* conn) override;
    virtual ssl_object& operator=(const ssl_object& other);
    virtual bool operator==(const ssl_object& other) const;
    using network_object::operator=;
    using network_object::operator==;

    virtual struct ssl_ctx_st* ssl_ctx() const { return ssl_ctx_; }
    virtual struct ssl_st* ssl() const { return ssl_; }
    virtual std::string host() const { return host_; }
    // Returns the vector by value, so every call copies the whole secret.
    virtual std::vector<unsigned char> shared_secret() const { return shared_secret_; }
    virtual int key_size() const { return key_size_; }
    virtual int salt_size() const { return salt_size_; }
    virtual int num_hash_rounds() const { return num_hash_rounds_; }
    virtual std::string encryption_algorithm() const { return encryption_algorithm_; }

    virtual void ssl_ctx(struct ssl_ctx_st* ctx) { ssl_ctx_ = ctx; }
    virtual void ssl(struct ssl_st* ssl) { ssl_ = ssl; }
    virtual void host(const std::string& host) { host_ = host; }
    virtual void shared_secret(const std::vector<unsigned char>& secret) { shared_secret_ = secret; }
    virtual void key_size(int size) { key_size_ = size; }
    virtual void salt_size(int size) { salt_size_ = size; }
    virtual void num_hash_rounds(int rounds) { num_hash_rounds_ = rounds; }
    virtual void encryption_algorithm(const std::string& algorithm) { encryption_algorithm_ = algorithm; }

  private:
    // Null until the setters store a pointer. The defaulted copy constructor copies these pointers
    // as they are, so a copy shares the original's context and session.
    struct ssl_ctx_st* ssl_ctx_ = nullptr;
    struct ssl_st* ssl_ = nullptr;
    std::string host_;
    std::vector<unsigned char> shared_secret_;
    // The key size, salt size and hash-round count stay 0 until their setters are called.
    int key_size_ = 0;
    int salt_size_ = 0;
    int num_hash_rounds_ = 0;
    std::string encryption_algorithm_;
};

} // namespace tevra

#endif
