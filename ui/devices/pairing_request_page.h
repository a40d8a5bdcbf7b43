#pragma once
// The incoming pairing page: the server's pending request is shown over the window, and the user
// approves it (with the edits of "Advanced") or declines it. Every other way of leaving the page
// declines; only the first answer counts.
#include "core/models/favorite_device.h"
#include "net/pairing/pairing_services.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <memory>

namespace vv {
class PendingPairing;
}

namespace vv::ui {

// One pending request as the page holds it; lives until the page has closed.
class IncomingPairingRequest : public QObject {
    Q_OBJECT
public:
    explicit IncomingPairingRequest(std::shared_ptr<PendingPairing> request, QObject *parent = nullptr)
        : QObject(parent), request_(std::move(request))
    {}
    const std::shared_ptr<PendingPairing> &request() const { return request_; }

private:
    std::shared_ptr<PendingPairing> request_;
};

class PairingRequestPageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *request READ request WRITE setRequest NOTIFY changed)
    // The candidate as it stands (the edits of "Advanced" included). Peer text.
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString address READ address NOTIFY changed)
    Q_PROPERTY(QString model READ model NOTIFY changed)
    Q_PROPERTY(int deviceType READ deviceType NOTIFY changed)
    // An approval is under way: the buttons wait for it.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    explicit PairingRequestPageController(QObject *parent = nullptr);

    QObject *request() const { return handle_; }
    void setRequest(QObject *request);
    const FavoriteDevice &candidate() const { return candidate_; }
    QString name() const;
    QString address() const { return candidate_.ip; }
    QString model() const { return candidate_.deviceModel.value_or(QString()); }
    int deviceType() const { return int(candidate_.deviceType); }
    bool busy() const { return busy_; }

    // The edit panel over the candidate; its edits replace it.
    QCoro::Task<void> editCandidate();
    // The route stores the candidate and answers yes; "Paired with <name>" and the page closes.
    // A request that has gone meanwhile stores nothing and says it is no longer pending.
    QCoro::Task<void> approvePairing();
    // Answers no and closes the page.
    void declinePairing();

    Q_INVOKABLE void advanced();
    Q_INVOKABLE void approve();
    Q_INVOKABLE void decline() { declinePairing(); }

Q_SIGNALS:
    void changed();

private:
    QPointer<IncomingPairingRequest> handle_;
    std::shared_ptr<PendingPairing> pending_;
    FavoriteDevice candidate_;
    bool busy_ = false;
};

// The UI's side of the pairing route: pushes the page over the window (fade) and answers no
// once it closes without an answer. False when no window can show it.
class ViewPairingPrompt final : public PairingPrompt {
public:
    explicit ViewPairingPrompt(Navigator &navigator) : navigator_(&navigator) {}
    QCoro::Task<bool> showPairingRequest(std::shared_ptr<PendingPairing> request) override;

private:
    QPointer<Navigator> navigator_;
};

} // namespace vv::ui
