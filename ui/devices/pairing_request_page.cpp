#include "ui/devices/pairing_request_page.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "net/pairing/pairing_route.h"
#include "ui/devices/device_dialogs.h"
#include "ui/devices/device_rules.h"
#include "ui/snack_bar.h"

namespace vv::ui {

PairingRequestPageController::PairingRequestPageController(QObject *parent) : PageController(parent) {}

void PairingRequestPageController::setRequest(QObject *request)
{
    auto *handle = qobject_cast<IncomingPairingRequest *>(request);
    if (handle == handle_)
        return;
    handle_ = handle;
    pending_ = handle ? handle->request() : nullptr;
    candidate_ = pending_ ? pending_->candidate() : FavoriteDevice{};
    Q_EMIT changed();
}

QString PairingRequestPageController::name() const { return candidate_.displayName(); }

QCoro::Task<void> PairingRequestPageController::editCandidate()
{
    QPointer<PairingRequestPageController> self(this);
    const std::optional<FavoriteEdits> edits = co_await showDeviceEditPanel(ui().navigator(), candidate_);
    if (!edits || !stillMounted(self))
        co_return;
    self->candidate_ = applyFavoriteEdits(self->candidate_, *edits);
    Q_EMIT self->changed();
}

QCoro::Task<void> PairingRequestPageController::approvePairing()
{
    if (busy_ || !pending_ || !mounted())
        co_return;
    QPointer<PairingRequestPageController> self(this);
    // The snack bars are the window's: they outlive the page.
    SnackBarController &snackBars = ui().snackBars();
    const std::shared_ptr<PendingPairing> pending = pending_;
    const QString name = this->name();
    busy_ = true;
    Q_EMIT changed();
    std::optional<PendingPairing::Answer> answer;
    std::exception_ptr failure;
    try {
        answer = co_await pending->approve(candidate_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->busy_ = false;
        Q_EMIT self->changed();
    }
    if (!stillMounted(self))
        co_return;
    self->closeRoute();
    const auto texts = LocaleSettings::instance().currentTranslations();
    if (failure)
        snackBars.showError(log::describe(failure));
    else if (answer == PendingPairing::Answer::delivered)
        snackBars.showInfo(texts->notice().pairedWith(name));
    else
        snackBars.showError(texts->pairingPage().expired());
}

void PairingRequestPageController::declinePairing()
{
    if (busy_)
        return;
    if (pending_)
        pending_->decline();
    closeRoute();
}

void PairingRequestPageController::advanced()
{
    if (!busy_)
        startDetached(editCandidate(), loggers::init(), QStringLiteral("Editing the pairing request failed"));
}

void PairingRequestPageController::approve()
{
    startDetached(approvePairing(), loggers::init(), QStringLiteral("Approving the pairing request failed"));
}

QCoro::Task<bool> ViewPairingPrompt::showPairingRequest(std::shared_ptr<PendingPairing> request)
{
    if (!navigator_ || !navigator_->hasView())
        co_return false;
    const auto handle = std::make_unique<IncomingPairingRequest>(request);
    RouteSpec spec{RouteKind::Page,
                   Navigator::kitUrl(QStringLiteral("PairingRequestPage.qml")),
                   {{QStringLiteral("request"), QVariant::fromValue<QObject *>(handle.get())}},
                   PageTransition::Fade};
    co_await navigator_->push(std::move(spec));
    // Back, escape, a closed window: no. After an approval or a decline this changes nothing.
    request->decline();
    co_return true;
}

} // namespace vv::ui
