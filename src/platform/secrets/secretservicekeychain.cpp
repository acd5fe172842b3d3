#include "secretservicekeychain.h"

#include "core/chandle.h"

#include <libsecret/secret.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace tw {
namespace {

// With SECRET_SCHEMA_NONE libsecret also matches the schema name, so a change to the name or to
// either attribute hides items that are already stored. The null name ends the attribute list.
const SecretSchema kSchema = {"org.twinhollow.Twinhollow.Item",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

void freeObjectList(GList* list) {
    g_list_free_full(list, g_object_unref);
}

using ErrorPtr = CHandle<GError, g_error_free>;
template <typename T> using ObjectPtr = CHandle<T, g_object_unref>;

// Shown to the user after "Could not store the pairing: ".
const char* const kNoAnswer =
    QT_TRANSLATE_NOOP("tw::SecretServiceKeychain", "The Secret Service did not answer in time");
const char* const kRefused =
    QT_TRANSLATE_NOOP("tw::SecretServiceKeychain", "The Secret Service refused to store the item");

QString translated(const char* text) {
    return QCoreApplication::translate("tw::SecretServiceKeychain", text);
}

} // namespace

// One operation. GLib holds it as the user data of the step in flight; a call whose keychain is
// gone is freed by the answer to that step.
struct SecretServiceKeychain::Call {
    Call(SecretServiceKeychain* keychain, QByteArray acc)
        : owner(keychain), account(std::move(acc)), cancellable(g_cancellable_new()) {
        limit.setSingleShot(true);
        // The timer only cancels. The step still has to answer, and that answer moves or ends the
        // call, so the Call is not freed while GLib holds it.
        QObject::connect(&limit, &QTimer::timeout, &limit, [this] {
            timedOut = true;
            g_cancellable_cancel(cancellable.get());
        });
    }
    ~Call() {
        // A call can die while it waits for an unlock; a handler left connected would then run on
        // freed memory.
        if (collection && lockedHandler)
            g_signal_handler_disconnect(collection.get(), lockedHandler);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    SecretServiceKeychain* owner;
    const QByteArray account;
    QByteArray value;
    GetHandler onGet;
    SetHandler onSet;
    ObjectPtr<GCancellable> cancellable;
    QTimer limit;
    // True from send() to answer(). It is false during the wait for an unlock, when calls_ is the
    // only owner and the keychain's destructor can simply destroy the call.
    bool inFlight = false;
    bool timedOut = false;
    bool sawLockedItem = false;
    ObjectPtr<SecretService> service;
    ObjectPtr<SecretCollection> collection;
    gulong lockedHandler = 0;

    // Before each asynchronous step: GLib now holds the call until it answers.
    gpointer send() {
        inFlight = true;
        // Each step gets the whole limit again: with ten seconds, a read through service, search
        // and collection may take up to thirty, and longer if it has to wait for an unlock.
        limit.start(owner->callLimit_);
        return this;
    }
    // At each answer: the call to go on with, or null when its keychain is gone.
    static Call* answer(gpointer data) {
        // Callbacks must go on with the returned pointer, not with data, since the object data
        // points to may be freed here.
        auto* call = static_cast<Call*>(data);
        call->inFlight = false;
        call->limit.stop();
        if (!call->owner) {
            delete call;
            return nullptr;
        }
        return call;
    }

    void search() {
        const CHandle<GHashTable, g_hash_table_unref> attributes(
            secret_attributes_build(&kSchema, "service", owner->service_.constData(), "account",
                                    account.constData(), nullptr));
        // No unlocking here: a prompt nobody answers would only stall; the collection's Locked
        // property says when the user has unlocked it.
        secret_service_search(
            service.get(), &kSchema, attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
            cancellable.get(), &Call::searched, send());
    }

    void finishGet(const std::optional<QString>& text) {
        // The handler is moved out first because finished() destroys this object. It runs last, so
        // it may start another operation or destroy the keychain.
        GetHandler done = std::move(onGet);
        owner->finished(this); // frees this
        if (done)
            done(text);
    }

    void finishSet(const std::optional<QString>& error) {
        SetHandler done = std::move(onSet);
        owner->finished(this);
        if (done)
            done(error);
    }

    static void gotService(GObject*, GAsyncResult* result, gpointer data) {
        Call* call = answer(data);
        GError* raw = nullptr;
        // The result is collected even when the keychain is gone, so that a returned service or
        // error is released.
        ObjectPtr<SecretService> service(secret_service_get_finish(result, &raw));
        const ErrorPtr error(raw);
        if (!call)
            return;
        if (!service) {
            call->finishGet(std::nullopt);
            return;
        }
        call->service = std::move(service);
        call->search();
    }

    static void searched(GObject*, GAsyncResult* result, gpointer data) {
        Call* call = answer(data);
        if (!call)
            return;
        GError* raw = nullptr;
        const CHandle<GList, freeObjectList> items(
            secret_service_search_finish(call->service.get(), result, &raw));
        const ErrorPtr error(raw);
        if (error) {
            call->finishGet(std::nullopt);
            return;
        }
        // Several items can match; the first unlocked one with a text secret wins, and a missing
        // or non-text secret moves the loop on to the next.
        for (GList* it = items.get(); it; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            if (secret_item_get_locked(item)) {
                call->sawLockedItem = true;
                continue;
            }
            const CHandle<SecretValue, secret_value_unref> secret(secret_item_get_secret(item));
            const gchar* text = secret ? secret_value_get_text(secret.get()) : nullptr;
            if (text) {
                call->finishGet(QString::fromUtf8(text));
                return;
            }
        }
        // Nothing readable: a locked default collection may hold the item all the same.
        secret_collection_for_alias(call->service.get(), SECRET_COLLECTION_DEFAULT,
                                    SECRET_COLLECTION_NONE, call->cancellable.get(),
                                    &Call::gotCollection, call->send());
    }

    static void gotCollection(GObject*, GAsyncResult* result, gpointer data) {
        Call* call = answer(data);
        GError* raw = nullptr;
        ObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(result, &raw));
        const ErrorPtr error(raw);
        if (!call)
            return;
        if (!collection || !secret_collection_get_locked(collection.get())) {
            call->finishGet(std::nullopt);
            return;
        }
        call->collection = std::move(collection);
        // From here no step is in flight and no timer runs; the call sits in calls_ until the
        // collection changes.
        call->lockedHandler = g_signal_connect(call->collection.get(), "notify::locked",
                                               G_CALLBACK(&Call::lockedChanged), call);
    }

    static void lockedChanged(GObject*, GParamSpec*, gpointer data) {
        auto* call = static_cast<Call*>(data);
        if (secret_collection_get_locked(call->collection.get()))
            return;
        // Disconnected before the new search, so that another lock change cannot start a second
        // search on the same call. The zero keeps the destructor from disconnecting again.
        g_signal_handler_disconnect(call->collection.get(), call->lockedHandler);
        call->lockedHandler = 0;
        call->sawLockedItem = false;
        call->search();
    }

    static void stored(GObject*, GAsyncResult* result, gpointer data) {
        Call* call = answer(data);
        GError* raw = nullptr;
        const gboolean ok = secret_password_store_finish(result, &raw);
        const ErrorPtr error(raw);
        if (!call)
            return;
        if (ok && !error) {
            call->finishSet(std::nullopt);
        } else if (call->timedOut) {
            call->finishSet(translated(kNoAnswer));
        } else if (error) {
            call->finishSet(QString::fromUtf8(error->message));
        } else {
            call->finishSet(translated(kRefused));
        }
    }

    static void cleared(GObject*, GAsyncResult* result, gpointer data) {
        Call* call = answer(data);
        GError* raw = nullptr;
        secret_password_clear_finish(result, &raw);
        const ErrorPtr error(raw);
        if (call)
            call->owner->finished(call);
    }
};

SecretServiceKeychain::SecretServiceKeychain(const QString& service,
                                             std::chrono::milliseconds callLimit)
    : service_(service.toUtf8()), callLimit_(callLimit) {}

SecretServiceKeychain::~SecretServiceKeychain() {
    // Pending handlers are not run from here on. A call that only waits for an unlock is destroyed
    // with calls_.
    for (std::unique_ptr<Call>& call : calls_) {
        if (call->inFlight) {
            // GLib still holds it: its answer (or its limit) frees it. Not cancelled: libsecret
            // lets a later call share a step in flight, which would then fail with this one.
            call->owner = nullptr;
            call.release();
        }
    }
}

SecretServiceKeychain::Call& SecretServiceKeychain::add(std::unique_ptr<Call> call) {
    // The Call lives on the heap, so its address, which GLib keeps, holds when the vector grows.
    calls_.push_back(std::move(call));
    return *calls_.back();
}

void SecretServiceKeychain::finished(Call* call) {
    std::erase_if(calls_, [call](const std::unique_ptr<Call>& c) { return c.get() == call; });
}

void SecretServiceKeychain::get(const QString& account, GetHandler done) {
    Call& call = add(std::make_unique<Call>(this, account.toUtf8()));
    call.onGet = std::move(done);
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable.get(), &Call::gotService,
                       call.send());
}

void SecretServiceKeychain::set(const QString& value, const QString& account, SetHandler done) {
    Call& call = add(std::make_unique<Call>(this, account.toUtf8()));
    call.onSet = std::move(done);
    call.value = value.toUtf8();
    // The label is for people who look through their keyring; lookups go by the attributes.
    const QByteArray label = QByteArrayLiteral("Twinhollow ") + call.account;
    // Storing with the same attributes replaces the existing item.
    secret_password_store(&kSchema, SECRET_COLLECTION_DEFAULT, label.constData(),
                          call.value.constData(), call.cancellable.get(), &Call::stored,
                          call.send(), "service", service_.constData(), "account",
                          call.account.constData(), nullptr);
}

// The caller gets no result: success, failure and timeout all end with the call being dropped.
void SecretServiceKeychain::remove(const QString& account) {
    Call& call = add(std::make_unique<Call>(this, account.toUtf8()));
    secret_password_clear(&kSchema, call.cancellable.get(), &Call::cleared, call.send(), "service",
                          service_.constData(), "account", call.account.constData(), nullptr);
}

} // namespace tw
