#pragma once

/*
 * Control exports of the devkit message bus (korvex.dll).
 *
 * The devkit korvex.dll stands in for the suite's message bus. It exports
 * DaloGetInterface (entry object -> GetComponent(0) -> GetInterface(iid_bus)
 * -> korvex::bus) and, besides, these plain C functions with which a test or
 * a sample host steers the bus and looks inside it.
 *
 * Two ways to reach them:
 *   - link the import library (CMake target `proxy_korvex::devkit_bus`)
 *     and call them directly; the program then loads the korvex.dll of its
 *     own folder at start-up, which is also what korvex::get_bus wants to
 *     find;
 *   - or, for a copy loaded by hand (LoadLibraryW), find them by name with
 *     proxy_korvex::find_export<decltype(korvex_control_reset)> and so on
 *     (include/proxy_korvex/dll_export.h).
 *
 * Every function is thread-safe. korvex_control_reset, korvex_control_flush,
 * korvex_control_set_delivery_threads and korvex_control_set_inline_delivery
 * wait for the deliveries, so called
 * from inside a bus callback (a delivery) they would wait for themselves:
 * there they return at once and do nothing.
 *
 * ---------------------------------------------------------------------------
 * How the bus behaves
 *
 * Channels are made on the first get_channel of a name and live until the
 * process ends; a channel pointer stays valid for ever.
 *
 * Messages hold named properties of three kinds (1 integer, 2 8-bit text,
 * 3 UTF-16 text). Setting a property again replaces its value and its kind
 * and keeps its place in the order of properties. create_message gives one
 * reference; the message is freed when its last reference is released. A
 * call on a freed message (a release too many, a read after the last
 * release) does not crash: it is counted by korvex_control_misuse_count and
 * journaled with refs = -1.
 *
 * prepare marks a message as ready to go. send and post refuse a message
 * that was not prepared (korvex_result_not_prepared) and hand nothing over.
 *
 * send(m, reply, timeout): hands m to the service that serves the channel
 * and waits for its reply. The time-out is counted in units of 100 ms by
 * default (so the clients' 100 is ten seconds, which a loaded machine never
 * reaches by accident); korvex_control_set_timeout_unit changes the unit.
 * Results: 0 with *reply holding the reply (one reference for the caller);
 * korvex_result_no_service when nobody serves the channel; korvex_result_timeout
 * when the reply did not come in time; korvex_result_invalid for a null
 * message or reply slot. *reply is set to null first.
 *
 * post(m): queues m for the service (if one serves the channel) and returns 0
 * at once. A post on a channel that nobody serves is accepted too.
 *
 * Deliveries: after set_callback, every message that goes over the channel
 * is delivered to each subscriber with a callback: requests handed over by
 * send or post (once they are accepted), the service's replies,
 * its notifications, and messages pushed with korvex_control_push or
 * korvex_control_push_properties. Each delivery runs on one of the bus's
 * delivery threads, never on the thread that sent, posted or pushed, unless
 * inline delivery is on (below). While a delivery is queued or running, the
 * bus holds a reference of its own to the message: call korvex_control_flush
 * before checking korvex_control_live_references.
 *   - One delivery thread (the default): deliveries run one at a time, in the
 *     order in which they were queued.
 *   - Several threads (korvex_control_set_delivery_threads): deliveries run
 *     side by side, also two to the same subscriber.
 * unsubscribe(s) drops the deliveries still queued for s and waits until a
 * delivery to s in progress on another thread has returned (a delivery on
 * the calling thread itself is not waited for), so the subscriber may be
 * destroyed as soon as unsubscribe returns. The subscription must not be
 * used after that (the devkit keeps its memory, so a second unsubscribe or a
 * later set_callback is counted as misuse instead of crashing).
 * set_callback may be called again to replace the callback; a null callback
 * stops deliveries.
 *
 * Inline delivery (korvex_control_set_inline_delivery): a bus may call back
 * on any thread, the caller's own included, and this mode does exactly
 * that. Every delivery that a send, post or push causes runs on the
 * thread that made that call, before the call returns, in the order
 * in which the deliveries arose; the simulated service, too, serves each
 * request on the sending thread, inside send or post. So a send delivers
 * the request to the subscribers, has the service answer it, delivers the
 * reply and any notifications, and only then returns with the reply. A
 * send, post or push made from inside such a delivery (an observer asking
 * for a value, say) does the same on that thread, nested, and returns once
 * its own deliveries have run. Holding still applies: while held,
 * deliveries are queued as usual and run on the delivery threads when let
 * go.
 *
 * ---------------------------------------------------------------------------
 * The simulated proxy service
 *
 * The service serves one channel, "proxy" unless set otherwise, on a thread
 * of its own (on the sending thread with inline delivery). It reads requests whose "module" is
 * "proxy", by their "method": "get_enabled_state" -> reply "enabled" (integer, the state's value)
 *   "get_proxy"         -> reply "id", "port" (integer), "ip", "user_name",
 *                          "password" (UTF-16 text) from the one record it
 *                          keeps; a "type" property is recorded but does not
 *                          select anything: there is one record for all types
 *   "get_proxy_type"    -> reply "type" (integer)
 *   "set_enabled_state" -> enabled = "enabled" != 0 ? 1 : 0; then notifies
 *                          "proxy_usage_state_changed" with "state" = enabled
 *   "set_proxy"         -> record = "id", "port", "ip", "user_name",
 *                          "password" (all five must be present with their
 *                          kinds, else nothing changes); then notifies
 *                          "proxy_changed" ("type" = the current type and the
 *                          record's five properties), then
 *                          "proxy_settings_changed"
 *   "set_proxy_type"    -> type = "type" (any value); then notifies
 *                          "proxy_type_changed" with "type"
 * Every reply and notification carries the envelope "module" = "proxy",
 * "version" = 1 and "method" (the request's own name for a reply), in this
 * order, before its own properties. A set_* request notifies every time it
 * is applied, even when the value did not change; a set_* request that lacks
 * its property changes nothing and notifies nothing. A request with another
 * module or method is recorded and otherwise ignored; when it came by send,
 * the reply carries the envelope only. Integer state values are kept as
 * 64-bit values and sent as they are, so a test can seed values that the
 * clients must narrow (a type of 2^32 + 1, an enabled state of 2).
 *
 * ---------------------------------------------------------------------------
 * Faults
 *
 * korvex_control_add_fault arms one fault: the next `times` calls of that
 * step (0: every call until korvex_control_clear_faults or reset) fail as
 * described at korvex_step. Several faults may be armed at once; a call
 * consumes the first armed fault that matches it. The reply faults wait for
 * a reply of the service that carries their property: each property of a
 * reply consumes the first armed reply fault naming it, so one reply can
 * carry several faults (one per property).
 *
 * ---------------------------------------------------------------------------
 * Journal
 *
 * Every call made through korvex::message is journaled with the message's
 * id, in the order the calls were made (across threads, in the order they
 * took the journal's lock). The bus's own work on messages (building the
 * service's replies and notifications and the messages of
 * korvex_control_push_properties, the references it holds for deliveries
 * and for the service) is not journaled, so a message's entries show what
 * its users did; only its creation and its end are. The journal holds up to 100000 entries; later
 * ones are dropped until it is cleared.
 *
 * Besides the calls on messages, the journal holds the calls whose plain
 * arguments a test checks: create_message's flags (in the create entry),
 * send's time-out (in the send entry) and each set_callback with its flags
 * (an entry of its own, korvex_op_set_callback, with message 0).
 */

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
#define KORVEX_API /* the native test build links the bus into its programs */
#elif defined(KORVEX_BUILDING_DLL)
#define KORVEX_API __declspec(dllexport)
#else
#define KORVEX_API __declspec(dllimport)
#endif

/* Results of send and post besides 0 and the codes a fault chooses. */
enum {
    korvex_result_invalid = 87,      /* null message or reply slot */
    korvex_result_not_prepared = 13, /* handed over without prepare */
    korvex_result_no_service = 1168, /* send on a channel nobody serves */
    korvex_result_timeout = 1460     /* the reply did not come in time */
};

/* Sizes of text fields, in code units including the NUL. Longer texts are
 * cut to fit in these copies only (the `length` fields keep the truth). */
enum { korvex_name_capacity = 64, korvex_text_capacity = 512, korvex_record_text_capacity = 260 };

/* The kinds of a message's properties (korvex_property.kind, korvex_fault.kind,
 * korvex_journal_entry.kind). */
enum { korvex_kind_integer = 1, korvex_kind_string = 2, korvex_kind_wstring = 3 };

/* The steps that can be made to fail. */
typedef enum korvex_step {
    korvex_step_get_channel_null = 1,           /* get_channel gives null */
    korvex_step_subscribe_null = 2,             /* subscribe gives null */
    korvex_step_create_message_null = 3,        /* create_message gives null */
    korvex_step_send_code = 4,                  /* send returns `code`, stores no reply,
                                                   hands nothing over */
    korvex_step_send_code_with_reply = 5,       /* send returns `code` and stores a reply
                                                   (envelope only) that the caller must
                                                   release; hands nothing over */
    korvex_step_post_code = 6,                  /* post returns `code`, hands nothing over */
    korvex_step_reply_without = 7,              /* the service's next reply lacks `property` */
    korvex_step_reply_wrong_kind = 8,           /* ... carries `property` with kind `kind`
                                                   instead (integer 7, 8-bit "7" or L"7") */
    korvex_step_reply_too_long = 9,             /* ... carries the UTF-16 text `property`
                                                   with `length` code units (L'x' repeated) */
    korvex_step_subscription_channel_null = 10, /* subscription::channel gives null */
    korvex_step_set_callback_code = 11,         /* set_callback installs the callback but
                                                   returns `code` */
    korvex_step_service_silent = 12,            /* the service drops the next request
                                                   (sent or posted) unread: send waits
                                                   out its time-out */
    korvex_step_set_callback_refused = 13       /* set_callback installs nothing (the
                                                   subscription keeps what it had) and
                                                   returns `code` */
} korvex_step;

typedef struct korvex_fault {
    int32_t step;         /* korvex_step */
    int32_t code;         /* the result for *_code steps */
    const char* property; /* reply steps: the property (copied; null = none) */
    int32_t kind;         /* korvex_step_reply_wrong_kind: the kind to use instead */
    uint32_t length;      /* korvex_step_reply_too_long: text length in code units */
    uint32_t times;       /* calls it affects; 0 = until cleared */
} korvex_fault;

/* Calls counted by korvex_control_calls. */
typedef enum korvex_call {
    korvex_call_dalo_get_interface = 1, /* the DaloGetInterface export */
    korvex_call_get_component = 2,
    korvex_call_component_get_interface = 3,
    korvex_call_api = 4,
    korvex_call_create_message = 5,
    korvex_call_get_channel = 6,
    korvex_call_post = 7,
    korvex_call_send = 8,
    korvex_call_subscribe = 9,
    korvex_call_unsubscribe = 10,
    korvex_call_subscription_channel = 11,
    korvex_call_set_callback = 12,
    korvex_call_delivery = 13,        /* callbacks run */
    korvex_call_service_request = 14, /* requests the service received */
    korvex_call_unsubscribe_wait = 15 /* unsubscribes that found a delivery to that
                                         subscription in progress on another thread
                                         and began to wait for it */
} korvex_call;

/* Operations recorded in the journal. */
typedef enum korvex_op {
    korvex_op_create = 1, /* made: by create_message (origin 0) or by the bus */
    korvex_op_get_int = 2,
    korvex_op_set_int = 3,
    korvex_op_get_string = 4,
    korvex_op_set_string = 5,
    korvex_op_get_wstring = 6,
    korvex_op_set_wstring = 7,
    korvex_op_has_property = 8,
    korvex_op_prepare = 9,
    korvex_op_add_ref = 10,
    korvex_op_release = 11,
    korvex_op_send = 12,        /* the message was given to send */
    korvex_op_post = 13,        /* the message was given to post */
    korvex_op_freed = 14,       /* its last reference went */
    korvex_op_set_callback = 15 /* subscription::set_callback: not a call on a message,
                                   so `message` is 0; `name` the subscription's channel,
                                   `value` its result, `argument` its flags */
} korvex_op;

/* Who made a message (journal `origin` of korvex_op_create). */
enum {
    korvex_origin_create_message = 0,
    korvex_origin_reply = 1,        /* a reply of the service or of a send fault */
    korvex_origin_notification = 2, /* a notification of the service */
    korvex_origin_pushed = 3        /* made by korvex_control_push_properties */
};

typedef struct korvex_journal_entry {
    uint64_t message;                /* message id: 1, 2, ... in creation order, never reused */
    int32_t op;                      /* korvex_op */
    int32_t kind;                    /* has_property's kind; the kind of a set_* / get_* */
    char name[korvex_name_capacity]; /* property name; channel name for send/post */
    char text[korvex_name_capacity]; /* set_string's value */
    int64_t value;                   /* set_int/get_int value; has_property's answer and
                                        get_string/get_wstring's finding (0/1);
                                        send/post's result; create's origin */
    uint64_t reply;                  /* send: id of the reply it stored, 0 for none */
    int32_t refs;                    /* references after the call; -1 on a freed message */
    uint32_t thread;                 /* GetCurrentThreadId of the caller */
    int32_t on_delivery_thread;      /* 1 when called from inside a delivery */
    int64_t argument;                /* the argument that no other field holds:
                                        create_message's flags (create, origin 0),
                                        send's time-out, set_callback's flags; 0 for
                                        every other entry */
} korvex_journal_entry;

/* One property of a message: read out by korvex_control_properties and
 * korvex_control_last_request, given to korvex_control_push_properties. */
typedef struct korvex_property {
    char name[korvex_name_capacity];
    int32_t kind;                        /* korvex_kind_integer, _string or _wstring */
    int64_t integer;                     /* kind 1 */
    char text[korvex_text_capacity];     /* kind 2 */
    wchar_t wtext[korvex_text_capacity]; /* kind 3 */
    uint32_t length;                     /* kinds 2 and 3: the full length (read out only) */
} korvex_property;

typedef struct korvex_request_info {
    uint64_t message; /* its id; 0 when no request came since reset */
    int32_t handover; /* korvex_op_send or korvex_op_post */
    char channel[korvex_name_capacity];
    uint32_t property_count; /* all its properties, envelope included */
} korvex_request_info;

/* The simulated service's state. */
typedef struct korvex_service_state {
    int64_t enabled;
    int64_t type;
    int64_t id;
    int64_t port;
    wchar_t ip[korvex_record_text_capacity];
    wchar_t user_name[korvex_record_text_capacity];
    wchar_t password[korvex_record_text_capacity];
} korvex_service_state;

/* Back to the state after loading: waits for the queued deliveries and
 * service work, then clears faults, journal, call counts, the last request,
 * the service state (all zero and empty) and its channel ("proxy"), the
 * time-out unit (100 ms), the delivery threads (1), inline delivery (off)
 * and the hold (off; held
 * deliveries run before the reset, as queued ones do). Subscriptions still
 * held are cut off: they get no more deliveries and no longer count as
 * subscribers, but stay valid, so a later unsubscribe is harmless. Live
 * messages stay alive (their holders still hold them). */
KORVEX_API void korvex_control_reset(void);

/* The bus object, as the DaloGetInterface walk gives it (a korvex::bus*),
 * without counting any call. */
KORVEX_API void* korvex_control_bus(void);

/* Service state: seeding sends nothing; reading copies. */
KORVEX_API void korvex_control_set_service_state(const korvex_service_state* state);
KORVEX_API void korvex_control_get_service_state(korvex_service_state* state);
/* The channel the service serves; null or "" for none. */
KORVEX_API void korvex_control_set_service_channel(const char* channel);

/* Number of delivery threads (at least 1). Waits for the queued deliveries
 * first. */
KORVEX_API void korvex_control_set_delivery_threads(uint32_t count);

/* Inline delivery on (non-zero) or off (0, the default); see "Inline
 * delivery" above. Waits for the queued deliveries and service work first,
 * so every later hand-over sees the new mode. Does nothing when called from
 * inside a delivery. Reset turns it off. */
KORVEX_API void korvex_control_set_inline_delivery(int32_t on);

/* Holds deliveries (non-zero) or lets them run (0, the default). While
 * held, every delivery is queued as usual (with its bus reference) but none
 * starts; one already running finishes. Letting them run starts the queued
 * ones in their order on the delivery threads, so a backlog queued while
 * held is drained all at once. While held, korvex_control_flush and
 * korvex_control_set_delivery_threads wait only for what can run (service
 * work, running deliveries) and leave the held ones queued; unsubscribe
 * still drops those of its subscriber. korvex_control_reset ends the hold
 * and waits for the held deliveries, as for any queued ones. May be called
 * from inside a delivery. */
KORVEX_API void korvex_control_hold_deliveries(int32_t on);

/* Growing texts on (non-zero) or off (0, the default). While on, every
 * text that get_string or get_wstring hands out (of any message) is a copy
 * that grows by 300 units of 'X' behind its NUL at one moment: when its
 * reader, having read it to its NUL once, reads its first unit again. A
 * reader that measures a text and then measures it again to copy it gets
 * the longer one; a reader that copies what it measured never notices. This
 * is a bus whose text changes while a client reads it, made exact. Texts of
 * up to 1024 units; longer ones are handed out unchanged. Each call hands
 * out a copy of its own, so that the subscribers of one message each see
 * their own text grow; the copies live until their property is set again
 * or the message is freed. Reset turns it off. */
KORVEX_API void korvex_control_set_growing_texts(int32_t on);

/* Milliseconds per unit of send's time-out (default 100). */
KORVEX_API void korvex_control_set_timeout_unit(uint32_t milliseconds);

KORVEX_API void korvex_control_add_fault(const korvex_fault* fault);
KORVEX_API void korvex_control_clear_faults(void);
/* Armed faults not yet used up. */
KORVEX_API uint32_t korvex_control_pending_faults(void);

/* Delivers `message` (a korvex::message* made with create_message, holding
 * anything) to every subscriber of the channel `channel`, as the service's
 * notifications are. The service does not see it. The bus takes references
 * of its own; the caller still releases the one it holds. Returns 0, or
 * korvex_result_invalid for a null argument. */
KORVEX_API int32_t korvex_control_push(const char* channel, void* message);

/* Makes a message holding `count` properties, in the order given, and
 * delivers it as korvex_control_push does: a notification of any content
 * built from plain values, the envelope ("module", "version", "method")
 * included as the caller gives it, or left out. The message holds only
 * the bus's references, so it is freed once delivered. It is journaled as a
 * creation with origin korvex_origin_pushed; its properties are put without
 * journaling, as the service's are, and create_message is neither counted
 * nor made to fail by a fault.
 *
 * Each property gives its name and kind and, for that kind, its value:
 * `integer` (kind 1), `text` (kind 2) or `wtext` (kind 3); the other value
 * fields and `length` are not read. A name or text is taken up to its first
 * NUL, which must lie within its field; so a text holds at most
 * korvex_text_capacity - 1 code units, and a property read out by
 * korvex_control_properties can be given back as it is. A name given twice
 * takes the later value and kind in the place of its first appearance, as a
 * property set again does.
 *
 * Returns 0, or korvex_result_invalid, pushing nothing, for a null channel,
 * null properties with a count above 0, a kind other than 1, 2 or 3, or a
 * name or text without its NUL within its field. A count of 0 pushes an
 * empty message. */
KORVEX_API int32_t korvex_control_push_properties(const char* channel,
                                                  const korvex_property* properties,
                                                  uint32_t count);

/* Arms one delivery made inside a call of the bus, on the calling thread,
 * as a bus that delivers on the caller's thread may: `call` is
 * korvex_call_set_callback (the next set_callback that installs a callback
 * on a subscription of `channel` delivers to that subscription alone, before
 * it returns: a bus that hands a new subscriber what arrived before its
 * callback was set), korvex_call_send or korvex_call_post (the next send or
 * post on `channel` that passes its checks delivers to every subscriber of
 * the channel that has a callback, before it hands its message over). The
 * message holds these properties, built as korvex_control_push_properties
 * builds it. In every delivery mode, and also while deliveries are held.
 * Arming again replaces what was armed; reset disarms. 0, or 87 for another
 * call, a null channel or null properties. */
KORVEX_API int32_t korvex_control_deliver_inside(int32_t call, const char* channel,
                                                 const korvex_property* properties, uint32_t count);

/* Waits until nothing is queued or running: service work, and the deliveries
 * it and everything else caused (those held by korvex_control_hold_deliveries
 * aside). */
KORVEX_API void korvex_control_flush(void);

/* Journal of the calls made on messages, oldest first. Copies up to
 * `capacity` entries starting at entry `first`; returns the total number of
 * entries. */
KORVEX_API size_t korvex_control_journal(korvex_journal_entry* out, size_t first, size_t capacity);
KORVEX_API void korvex_control_clear_journal(void);

/* The id of a live message (korvex::message*), 0 for anything else. */
KORVEX_API uint64_t korvex_control_message_id(const void* message);

/* The properties of a live message in their order, read without journaling.
 * Copies up to `capacity`; returns how many it has. */
KORVEX_API uint32_t korvex_control_properties(const void* message, korvex_property* out,
                                              uint32_t capacity);

/* The last request the service received (by send or post on its channel),
 * copied when it arrived: fills *info (may be null) and up to `capacity`
 * properties in their order; returns the number of properties. */
KORVEX_API uint32_t korvex_control_last_request(korvex_request_info* info, korvex_property* out,
                                                uint32_t capacity);

/* References held on all live messages, by anyone, the bus included. */
KORVEX_API int64_t korvex_control_live_references(void);
/* Messages not yet freed. */
KORVEX_API int64_t korvex_control_live_messages(void);
/* Calls on freed messages since reset. */
KORVEX_API uint64_t korvex_control_misuse_count(void);

/* Subscriptions of the named channel that are neither unsubscribed nor cut
 * off by reset. */
KORVEX_API uint32_t korvex_control_subscriber_count(const char* channel);

/* How often a call was made since reset (korvex_call). */
KORVEX_API uint64_t korvex_control_calls(int32_t call);

#ifdef __cplusplus
}
#endif
