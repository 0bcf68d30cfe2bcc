/*
 * Answers "proxy" requests from a single in-memory record. handle() makes the reply envelope
 * first, then takes the mutex and lets answer() fill in the values for a reading request and
 * apply() carry out a changing one. Reply values go through reply_int() and reply_text(), which
 * let an armed fault replace or drop a property, while notifications are written directly and are
 * not subject to faults.
 */
#include "proxy_service.h"

#include "faults.h"

#include <cwchar>
#include <optional>
#include <string>

namespace korvex_devkit {
namespace {

// Counts wchar_t units including the NUL, so the longest text a field holds is field_units - 1.
constexpr std::size_t field_units = korvex_record_text_capacity;

// A reply property, unless a fault armed for it says otherwise.
bool faulted(devkit_message& reply, const char* name) {
    // Returning true means the fault has already settled this property, so the caller must not put
    // the real value as well.
    const std::optional<armed_fault> fault = the_faults().take_reply(name);
    if (!fault)
        return false;
    switch (fault->step) {
    // The kind comes from the fault, not from the property: a fault with the string kind on "port"
    // sends the narrow text "7" where an integer belongs.
    case korvex_step_reply_wrong_kind:
        if (fault->kind == korvex::kind_integer)
            reply.put_int(name, 7);
        else if (fault->kind == korvex::kind_string)
            reply.put_string(name, "7");
        else
            reply.put_wstring(name, L"7");
        break;
    case korvex_step_reply_too_long:
        // The length excludes the NUL, and the filler is wide text even when the property is
        // normally an integer.
        reply.put_wstring(name, std::wstring(fault->length, L'x').c_str());
        break;
    // Nothing is put, yet the result is still true, and that is what leaves the property out of
    // the reply.
    default: // korvex_step_reply_without
        break;
    }
    return true;
}

void reply_int(devkit_message& reply, const char* name, std::int64_t value) {
    if (!faulted(reply, name))
        reply.put_int(name, value);
}

void reply_text(devkit_message& reply, const char* name, const wchar_t* value) {
    if (!faulted(reply, name))
        reply.put_wstring(name, value);
}

void put_record(devkit_message& message, const korvex_service_state& state) {
    message.put_int("id", state.id);
    message.put_int("port", state.port);
    message.put_wstring("ip", state.ip);
    message.put_wstring("user_name", state.user_name);
    message.put_wstring("password", state.password);
}

// A text for a record field: present as UTF-16 text and short enough to fit
// with its NUL.
std::optional<std::wstring> field_text(const devkit_message& request, const char* name) {
    std::optional<std::wstring> text = request.wtext(name);
    // A text of exactly field_units is refused too, because its NUL would have no room.
    if (!text || text->size() >= field_units)
        return std::nullopt;
    return text;
}

void store_field(wchar_t (&field)[field_units], const std::wstring& text) {
    // The extra unit copies the NUL. The length is not checked here, so the text must have passed
    // field_text() first.
    std::wmemcpy(field, text.c_str(), text.size() + 1);
}

// Seeded arrays may arrive without a NUL, and later reads of these fields run up to one. A
// completely full field loses its last unit.
void terminate_fields(korvex_service_state& state) {
    state.ip[field_units - 1] = L'\0';
    state.user_name[field_units - 1] = L'\0';
    state.password[field_units - 1] = L'\0';
}

} // namespace

void proxy_service::seed(const korvex_service_state& state) {
    const std::lock_guard lock(mutex_);
    state_ = state;
    terminate_fields(state_);
}

korvex_service_state proxy_service::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

void proxy_service::clear() {
    const std::lock_guard lock(mutex_);
    state_ = korvex_service_state{};
}

service_output proxy_service::handle(const devkit_message& request, bool wants_reply) {
    service_output out;
    const std::optional<std::string> module = request.text("module");
    const std::optional<std::string> method = request.text("method");
    // Built before the module check, so a request for another module, or one without a method,
    // still gets an envelope with no values.
    if (wants_reply)
        out.reply = make_envelope(korvex_origin_reply, method ? method->c_str() : nullptr);
    // An absent module compares unequal to "proxy", so it is turned away here as well.
    if (module != "proxy" || !method)
        return out;
    // Held across both calls so that reply and notifications describe one state. answer() and
    // apply() must not call seed(), state() or clear(), which lock the same non-recursive mutex.
    const std::lock_guard lock(mutex_);
    if (out.reply != nullptr)
        answer(*method, *out.reply);
    apply(*method, request, out);
    return out;
}

void proxy_service::answer(const std::string& method, devkit_message& reply) {
    if (method == "get_enabled_state") {
        reply_int(reply, "enabled", state_.enabled);
    } else if (method == "get_proxy_type") {
        reply_int(reply, "type", state_.type);
    } else if (method == "get_proxy") {
        reply_int(reply, "id", state_.id);
        reply_int(reply, "port", state_.port);
        reply_text(reply, "ip", state_.ip);
        reply_text(reply, "user_name", state_.user_name);
        reply_text(reply, "password", state_.password);
    }
}

void proxy_service::apply(const std::string& method, const devkit_message& request,
                          service_output& out) {
    if (method == "set_enabled_state") {
        const std::optional<std::int64_t> enabled = request.integer("enabled");
        // A missing value changes nothing and notifies nobody; the sender sees only the bare
        // envelope.
        if (!enabled)
            return;
        // Any non-zero value is stored as 1, so a request with -5 is announced as 1.
        state_.enabled = *enabled != 0 ? 1 : 0;
        devkit_message* note =
            make_envelope(korvex_origin_notification, "proxy_usage_state_changed");
        note->put_int("state", state_.enabled);
        out.notifications.push_back(note);
    } else if (method == "set_proxy_type") {
        const std::optional<std::int64_t> type = request.integer("type");
        if (!type)
            return;
        state_.type = *type;
        devkit_message* note = make_envelope(korvex_origin_notification, "proxy_type_changed");
        note->put_int("type", state_.type);
        out.notifications.push_back(note);
    } else if (method == "set_proxy") {
        const std::optional<std::int64_t> id = request.integer("id");
        const std::optional<std::int64_t> port = request.integer("port");
        const std::optional<std::wstring> ip = field_text(request, "ip");
        const std::optional<std::wstring> user_name = field_text(request, "user_name");
        const std::optional<std::wstring> password = field_text(request, "password");
        // All five values are checked before the first is stored, so a bad request cannot leave a
        // half-updated record.
        if (!id || !port || !ip || !user_name || !password)
            return;
        state_.id = *id;
        state_.port = *port;
        store_field(state_.ip, *ip);
        store_field(state_.user_name, *user_name);
        store_field(state_.password, *password);
        devkit_message* changed = make_envelope(korvex_origin_notification, "proxy_changed");
        // The type comes from the stored state, since this request does not carry one.
        changed->put_int("type", state_.type);
        put_record(*changed, state_);
        out.notifications.push_back(changed);
        out.notifications.push_back(
            make_envelope(korvex_origin_notification, "proxy_settings_changed"));
    }
}

devkit_message* make_envelope(std::int32_t origin, const char* method) {
    devkit_message* message = devkit_message::create(origin);
    message->put_string("module", "proxy");
    message->put_int("version", 1);
    if (method != nullptr)
        message->put_string("method", method);
    return message;
}

proxy_service& the_service() {
    // Created on first use and never deleted, so it stays usable while other static objects are
    // being destroyed at exit.
    static auto* instance = new proxy_service();
    return *instance;
}

} // namespace korvex_devkit
