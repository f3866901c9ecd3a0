// Alerts as values, and the one seam that shows them.
//
// Flows that ask the person something (removing the helper, the update check) describe each alert
// as an `Alert` and hand it to an `AlertPresenter`, which shows it without waiting and calls back
// with the button chosen. The application shows message boxes; tests answer with a recording fake,
// so no test ever sits in a modal loop.
#pragma once

#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace kestrix::app {

struct Alert {
    enum class Style { informational, warning };
    struct Button {
        QString title;  // as shown: "&" is an ampersand, not a mnemonic marker
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        bool operator==(const Button&) const = default;
    };

    Style style = Style::informational;
    QString message;
    QString informativeText;
    // In order; the first is the default button.
    QList<Button> buttons;

    bool operator==(const Alert&) const = default;
};

class AlertPresenter {
public:
    // The index of the button chosen in `Alert::buttons`, or -1 when the alert closed otherwise.
    using Answer = std::function<void(int button)>;

    virtual ~AlertPresenter() = default;
    // Shows `alert` modally and returns at once; `answer` runs once, on the UI thread, when the person
    // answers. The returned id closes the alert early through dismiss().
    virtual int present(const Alert& alert, Answer answer) = 0;
    // Closes an alert that is still shown; its answer never runs.
    virtual void dismiss(int id) = 0;
};

// The message box for an alert, unshown: the warning or information icon, the window title
// "Kestrix", the texts shown as plain text whatever they hold, the buttons in order with their
// roles, the first as default and a rejecting one (if any) as the escape button.
QMessageBox* messageBox(const Alert& alert, QWidget* parent = nullptr);
// Which of the alert's buttons a button of that box is (-1 for none).
int alertIndex(const QAbstractButton* button);

// Application-modal message boxes over the active window.
class MessageBoxPresenter : public QObject, public AlertPresenter {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MessageBoxPresenter() override;
    int present(const Alert& alert, Answer answer) override;
    void dismiss(int id) override;

private:
    QMap<int, QPointer<QMessageBox>> shown_;
    int lastID_ = 0;
};

}  // namespace kestrix::app
