/*
 * Builds the overview dashboard, a scroll area holding one vertical column of cards that is filled
 * from AppModel. Each AppModel::changed only sets renderPending_ and queues one call. Later
 * changes in the same pass add nothing, so a burst of changes costs one render. The minute timer
 * and a connected CapacityModel call render directly. render hides the column while the cards flip
 * between the empty pane and the full set. present then sets each card's visibility and refills
 * it, skipping the health and configuration cards when their input tuple equals the one last
 * shown. The unlock card is built on first need, and the activity card slides and fades through
 * setActivityShown.
 */
#include "Kestrix/Overview/DashboardView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/CapacityModel.h"
#include "Kestrix/Overview/ActivityCard.h"
#include "Kestrix/Overview/ConfigurationCard.h"
#include "Kestrix/Overview/DiagnosticsCard.h"
#include "Kestrix/Overview/HeaderCard.h"
#include "Kestrix/Overview/HealthCard.h"
#include "Kestrix/Overview/OverviewTexts.h"
#include "Kestrix/Overview/SupportCard.h"
#include "Kestrix/Overview/TimelineView.h"
#include "Kestrix/Overview/UnlockCard.h"

namespace kestrix::app {

namespace {

// The pane shown instead of the cards when there is no selected destination: a 44-pixel icon in
// the secondary text colour, a title and a line of text, all centred, 60 pixels below the top. It
// has no parent until the constructor adds it to the column layout.
QWidget* emptyState() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 60, 0, 0);
    column->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("externaldrive.badge.questionmark"), 44,
                                  Theme::secondaryText(pane->palette()), pane->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = Text::label(QStringLiteral("No backup destination"), Theme::TextStyle::title2, Text::Tone::primary,
                              QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* description = Text::label(QStringLiteral("Time Machine has not been configured on this Mac."),
                                    Theme::TextStyle::body, Text::Tone::secondary);
    description->setAlignment(Qt::AlignCenter);
    column->addWidget(description);
    return pane;
}

}  // namespace

// Widgets are created before any model is read, and render runs last, so the cards already hold
// the model's state before the first show.
DashboardView::DashboardView(AppModel& model, DiagnosticsModel& diagnostics, PlatformServices& platform, QWidget* parent)
    : QWidget(parent), model_(model), platform_(platform) {
    setObjectName(QStringLiteral("dashboard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    column_ = new QWidget;
    column_->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column_);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    empty_ = emptyState();
    header_ = new HeaderCard;
    activity_ = new ActivityCard;
    health_ = new HealthCard;
    timeline_ = new TimelineView(model_, platform_);
    configuration_ = new ConfigurationCard;
    support_ = new SupportCard(platform_);
    diagnostics_ = new DiagnosticsCard(diagnostics);
    // This list sets the on-screen order. unlockCard later inserts its card right after timeline_
    // in this same layout.
    for (QWidget* w : std::initializer_list<QWidget*>{empty_, header_, activity_, health_, timeline_, configuration_,
                                                      support_, diagnostics_}) {
        layout->addWidget(w);
    }
    // The stretch takes the spare height, so a short column stays at the top of the viewport.
    layout->addStretch(1);
    // Starts hidden to match activityShown_ == false. setActivityShown acts only on a change, so a
    // first render with no running backup leaves it hidden.
    activity_->setVisible(false);
    scroll_->setWidget(column_);

    // Several fields often change in one go (a refresh, a poll): one render covers them all.
    connect(&model_, &AppModel::changed, this, [this] {
        // While a render is queued, further changes stop here. renderIfPending clears the flag,
        // and it is called either by the queued lambda or by showEvent.
        if (renderPending_) return;
        renderPending_ = true;
        // A queued call runs only after the current event is handled. For example, three changed
        // emissions raised from one refresh lead to a single render.
        QMetaObject::invokeMethod(
            this,
            [this] { renderIfPending(); },
            Qt::QueuedConnection);
    });
    // 60,000 ms is one minute. The timer calls render directly, outside renderPending_, so a
    // queued render can still follow it in the same pass.
    minuteTimer_.setInterval(60'000);
    connect(&minuteTimer_, &QTimer::timeout, this, &DashboardView::render);
    minuteTimer_.start();
    render();
}

// Every connection from the previous capacity model to this view is dropped before the new one is
// wired. Only one source drives renders, and passing null leaves the header with an empty trend.
void DashboardView::setCapacity(CapacityModel* capacity) {
    if (capacity_) disconnect(capacity_, nullptr, this, nullptr);
    capacity_ = capacity;
    if (capacity_) connect(capacity_, &CapacityModel::changed, this, &DashboardView::render);
    render();
}

// Only later transitions are affected. An activity animation already running plays on.
void DashboardView::setAnimated(bool animated) {
    animated_ = animated;
    header_->setAnimated(animated);
    activity_->setAnimated(animated);
}

void DashboardView::showEvent(QShowEvent* event) {
    // A change that came in before the dashboard was shown is rendered before its first paint.
    renderIfPending();
    QWidget::showEvent(event);
}

// Both the queued call and showEvent come here. Whichever runs first clears the flag, so the other
// one does nothing.
void DashboardView::renderIfPending() {
    if (!renderPending_) return;
    renderPending_ = false;
    render();
}

// This is the layout's preferred height at the current width, without the scroll area's viewport,
// so it can exceed what is on screen.
int DashboardView::contentHeight() const { return column_->layout()->sizeHint().height(); }

// The window colour is painted first. A diagonal gradient goes over it, from the accent at 10 %
// alpha at the top left, through transparent in the middle, to the soft accent at 7 % at the
// bottom right.
void DashboardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    QColor start = Theme::accent(), end = Theme::accentSoft();
    start.setAlphaF(0.1f);
    end.setAlphaF(0.07f);
    gradient.setColorAt(0, start);
    gradient.setColorAt(0.5, Qt::transparent);
    gradient.setColorAt(1, end);
    painter.fillRect(rect(), gradient);
}

void DashboardView::render() {
    const auto destination = model_.selectedDestination();
    // Every card shown while the column is on screen makes Qt lay the whole window out again at
    // once. When the destination comes or goes, and most cards with it, the column is hidden
    // meanwhile so that the change costs one pass.
    const bool cardsFlip = empty_->isVisibleTo(column_) == destination.has_value();
    // When the column is not on screen there is no layout pass to save, so it is left alone.
    const bool batch = cardsFlip && column_->isVisible();
    if (batch) column_->hide();
    present(destination);
    if (batch) column_->show();
}

void DashboardView::present(const std::optional<TMDestination>& destination) {
    empty_->setVisible(!destination);
    // The activity, support and unlock cards are left out because each has its own visibility rule
    // further down.
    for (QWidget* card : std::initializer_list<QWidget*>{header_, health_, timeline_, configuration_, diagnostics_}) {
        card->setVisible(destination.has_value());
    }
    if (!destination) {
        if (unlock_) unlock_->setVisible(false);
        setActivityShown(false);
        support_->setVisible(false);
        diagnostics_->setVisible(false);
        return;
    }
    // now is read once, so every card and every comparison key in this pass uses the same instant.
    const Date now = model_.now();
    header_->present(*destination);
    // Samples of another destination (the selection just changed) are not this one's trend.
    if (capacity_ && capacity_->destinationID() == destination->id) {
        header_->presentTrend(capacity_->samples(), capacity_->forecast());
    } else {
        header_->presentTrend({}, {});
    }

    const BackupStatus& status = model_.status();
    // The card is refilled only while a backup runs. On the way out it keeps its last content
    // during the fade.
    if (status.isRunning) activity_->present(status, model_.isStopping());
    setActivityShown(status.isRunning);

    const auto health = model_.health();
    health_->setVisible(health.has_value());
    timeline_->setVisible(health.has_value());
    if (health) {
        timeline_->present(*destination, *health);
        // The key holds the health line's text as well as the values. A line that changes only
        // because now moved, such as a relative age, still differs and rebuilds the card, while an
        // unchanged poll rebuilds nothing.
        auto key = std::make_tuple(*health, *destination, OverviewTexts::healthLine(*destination, *health, now));
        if (healthShown_ != key) {
            health_->present(*health, *destination, now);
            healthShown_ = std::move(key);
        }
    }

    const bool locked = model_.fdaStatus() != FDAStatus::granted;
    // The card is created only when access is missing. Once it exists, it is kept and shown or
    // hidden on every render. With access granted from the start, it is never built.
    if (locked || unlock_) {
        unlockCard().setVisible(locked);
        unlock_->present(model_.fdaStatus());
    }

    // Each row becomes "label\tvalue\n". The key therefore changes when the time-dependent wording
    // of the rows changes, even with equal settings and destination.
    QString rowsKey;
    for (const auto& row : OverviewTexts::configurationRows(model_.settings(), destination, now)) {
        rowsKey += row.label + QLatin1Char('\t') + row.value + QLatin1Char('\n');
    }
    auto configurationKey = std::make_tuple(model_.settings(), destination, rowsKey);
    if (configurationShown_ != configurationKey) {
        configuration_->present(model_.settings(), destination, now);
        configurationShown_ = std::move(configurationKey);
    }

    // The support card is shown only when a payment link exists. It is refilled either way.
    support_->setVisible(!Support::paymentLink(platform_).isEmpty());
    support_->present();
}

// The static_cast relies on column_'s layout being the QVBoxLayout made in the constructor. The
// card is hidden before insertion, so render decides when it first appears. Its guideRequested is
// forwarded as this view's signal.
UnlockCard& DashboardView::unlockCard() {
    if (!unlock_) {
        unlock_ = new UnlockCard;
        unlock_->hide();
        // Its place in the column: after the timeline.
        auto* layout = static_cast<QVBoxLayout*>(column_->layout());
        layout->insertWidget(layout->indexOf(timeline_) + 1, unlock_);
        connect(unlock_, &UnlockCard::guideRequested, this, &DashboardView::guideRequested);
    }
    return *unlock_;
}

void DashboardView::setActivityShown(bool shown) {
    // A repeated state returns here, so renders that keep the same running status never restart
    // the animation.
    if (shown == activityShown_) return;
    activityShown_ = shown;
    if (activityAnimation_) activityAnimation_->stop();
    // When animations are off, or the view is not shown, the final state is applied at once. The
    // effect and height cap that an earlier animation may have left are removed.
    if (!animated_ || !isVisible()) {
        activity_->setGraphicsEffect(nullptr);
        activity_->setMaximumHeight(QWIDGETSIZE_MAX);
        activity_->setVisible(shown);
        return;
    }
    // Slides down from the top while fading in; the reverse on the way out.
    auto* fade = new QGraphicsOpacityEffect(activity_);
    activity_->setGraphicsEffect(fade);
    // The full height is taken from sizeHint at the start. For example, with a hint of 120,
    // showing animates maximumHeight from 0 to 120 while opacity goes from 0 to 1, and hiding does
    // the reverse.
    const int full = activity_->sizeHint().height();
    auto* group = new QParallelAnimationGroup(activity_);
    auto* height = new QPropertyAnimation(activity_, "maximumHeight", group);
    auto* opacity = new QPropertyAnimation(fade, "opacity", group);
    height->setDuration(350);
    opacity->setDuration(350);
    height->setEasingCurve(QEasingCurve::OutCubic);
    height->setStartValue(shown ? 0 : full);
    height->setEndValue(shown ? full : 0);
    opacity->setStartValue(shown ? 0.0 : 1.0);
    opacity->setEndValue(shown ? 1.0 : 0.0);
    group->addAnimation(height);
    group->addAnimation(opacity);
    // The card stays visible while it shrinks too, so the exit can be seen. The finished handler
    // sets its final visibility.
    activity_->setVisible(true);
    // Because activity_ is the context, the handler is dropped with the card. It removes the
    // effect and the height cap so later layout is not limited by the animation.
    connect(group, &QParallelAnimationGroup::finished, activity_, [this, shown] {
        activity_->setGraphicsEffect(nullptr);
        activity_->setMaximumHeight(QWIDGETSIZE_MAX);
        activity_->setVisible(shown);
    });
    activityAnimation_ = group;
    // The group deletes itself once stopped, and activityAnimation_ is a QPointer, so it reads
    // null afterwards and the stop() above is skipped.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace kestrix::app
