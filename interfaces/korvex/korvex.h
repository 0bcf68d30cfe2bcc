#pragma once

// The suite's message bus, "korvex.dll", as its users call it: the plug-ins
// consume it, the devkit's stand-in implements it. The bus owns the bus
// object, its api, channels and subscriptions: its users borrow them and
// never release them. Messages are reference-counted; every reference a user
// gets must be released on every path.
//
// The virtual operations stand in the order the bus lays them out; nothing
// else may be added to these classes.
//
// Nothing here is of Windows: code that reads what the bus hands over is
// built natively for fuzzing as well. How the bus is found in korvex.dll
// is korvex_entry.h.

#include <cstdint>

namespace korvex {

class message;
class channel;
class subscription;

// Property kinds of has_property.
inline constexpr std::int32_t kind_integer = 1;
inline constexpr std::int32_t kind_string = 2;
inline constexpr std::int32_t kind_wstring = 3;

// Called by the bus on a thread of its own for each message on a subscribed
// channel; the message is lent for the call only.
using callback = void (*)(message* message, void* context);

class message {
public:
    virtual std::int64_t get_int(const char* name) = 0;
    virtual void set_int(const char* name, std::int64_t value) = 0;
    // Null when absent. Texts stay valid while the message lives and the
    // property is not set again.
    virtual const char* get_string(const char* name) = 0;
    virtual void set_string(const char* name, const char* value) = 0;
    virtual const wchar_t* get_wstring(const char* name) = 0;
    virtual void set_wstring(const char* name, const wchar_t* value) = 0;
    virtual bool has_property(const char* name, std::int32_t kind) = 0;
    // Called once on a request before it is handed over.
    virtual void prepare() = 0;
    virtual void add_ref() = 0;
    virtual void release() = 0;

protected:
    ~message() = default;
};

class subscription {
public:
    virtual korvex::channel* channel() = 0;
    virtual std::int32_t set_callback(callback cb, void* context, std::int32_t flags) = 0;

protected:
    ~subscription() = default;
};

class channel {
public:
    // 0 when accepted.
    virtual std::int32_t post(message* m) = 0;
    // 0: *reply holds the reply with one reference for the caller. Otherwise
    // the caller releases a non-null *reply.
    virtual std::int32_t send(message* m, message** reply, std::uint32_t timeout) = 0;
    virtual subscription* subscribe() = 0;
    // Stops delivery and disposes of the subscription.
    virtual void unsubscribe(subscription* s) = 0;

protected:
    ~channel() = default;
};

class bus_api {
public:
    // A new empty message with one reference for the caller, or null.
    virtual message* create_message(std::int32_t flags) = 0;
    virtual channel* get_channel(const char* name) = 0;

protected:
    ~bus_api() = default;
};

class bus {
public:
    virtual bus_api* api() = 0;

protected:
    ~bus() = default;
};

} // namespace korvex
