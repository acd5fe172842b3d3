#include "secretservicekeychain.h"

#include <libsecret/secret.h>

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tw {
namespace {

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

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};

// GError out-parameter that frees itself.
class ErrorSlot {
  public:
    GError** out() { return &raw_; }
    std::unique_ptr<GError, ErrorFree> take() {
        return std::unique_ptr<GError, ErrorFree>(std::exchange(raw_, nullptr));
    }
    ~ErrorSlot() { take(); }

  private:
    GError* raw_ = nullptr;
};

// Cancels the cancellable when the call outlives its limit. The sync calls run their own main
// context on this thread, so the cancel has to come from another one.
class Deadline {
  public:
    Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; }))
                  g_cancellable_cancel(cancellable_.get());
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* get() const { return cancellable_.get(); }

  private:
    std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

SecretServiceKeychain::SecretServiceKeychain(const QString& service,
                                             std::chrono::milliseconds callLimit)
    : service_(service.toUtf8()), callLimit_(callLimit) {}

std::optional<QString> SecretServiceKeychain::get(const QString& account) {
    const QByteArray acc = account.toUtf8();
    ErrorSlot error;
    Deadline deadline(callLimit_);
    std::unique_ptr<gchar, PasswordFree> value(
        secret_password_lookup_sync(&kSchema, deadline.get(), error.out(), "service",
                                    service_.constData(), "account", acc.constData(), nullptr));
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value.get());
}

bool SecretServiceKeychain::set(const QString& value, const QString& account, QString* error) {
    const QByteArray acc = account.toUtf8();
    const QByteArray text = value.toUtf8();
    const QByteArray label = QByteArrayLiteral("Twinhollow ") + acc;
    ErrorSlot slot;
    Deadline deadline(callLimit_);
    // Storing with the same attributes replaces the existing item.
    const gboolean ok = secret_password_store_sync(
        &kSchema, SECRET_COLLECTION_DEFAULT, label.constData(), text.constData(), deadline.get(),
        slot.out(), "service", service_.constData(), "account", acc.constData(), nullptr);
    const auto failure = slot.take();
    if (ok && !failure)
        return true;
    if (error) {
        if (failure && g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            *error = QStringLiteral("The Secret Service did not answer in time");
        else if (failure)
            *error = QString::fromUtf8(failure->message);
        else
            *error = QStringLiteral("The Secret Service refused to store the item");
    }
    return false;
}

void SecretServiceKeychain::remove(const QString& account) {
    const QByteArray acc = account.toUtf8();
    ErrorSlot error;
    Deadline deadline(callLimit_);
    secret_password_clear_sync(&kSchema, deadline.get(), error.out(), "service",
                               service_.constData(), "account", acc.constData(), nullptr);
}

} // namespace tw
