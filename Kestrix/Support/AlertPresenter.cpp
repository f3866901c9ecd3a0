#include "Kestrix/Support/AlertPresenter.h"

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QTextDocument>

namespace kestrix::app {

namespace {

constexpr const char* alertIndexProperty = "alertIndex";
constexpr int minimumAlertWidth = 420;

// Texts may carry outside words (a feed's version, a script's error): anything that looks like
// markup is shown as the characters it is.
QString plain(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

}  // namespace

int alertIndex(const QAbstractButton* button) {
    return button ? button->property(alertIndexProperty).toInt() : -1;
}

QMessageBox* messageBox(const Alert& alert, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Kestrix"));
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(plain(alert.informativeText));
    // A message box sizes itself to its shortest lines; a floor keeps explanations from wrapping
    // into a narrow column.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(minimumAlertWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                      0, 1, grid->columnCount());
    }
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        const auto& spec = alert.buttons[i];
        // A push button reads "&" as a mnemonic marker; "&&" shows one ampersand.
        QString title = spec.title;
        QPushButton* button = box->addButton(title.replace(QLatin1Char('&'), QStringLiteral("&&")), spec.role);
        button->setProperty(alertIndexProperty, static_cast<int>(i));
        if (i == 0) box->setDefaultButton(button);
        if (spec.role == QMessageBox::RejectRole) box->setEscapeButton(button);
    }
    return box;
}

MessageBoxPresenter::~MessageBoxPresenter() {
    // Emptied first, so that no answer runs while the boxes go.
    const auto shown = std::exchange(shown_, {});
    for (const auto& box : shown) delete box.data();
}

int MessageBoxPresenter::present(const Alert& alert, Answer answer) {
    QMessageBox* box = messageBox(alert, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    const int id = ++lastID_;
    shown_.insert(id, box);
    connect(box, &QMessageBox::finished, this, [this, id, box, answer = std::move(answer)] {
        if (!shown_.remove(id)) return;
        answer(alertIndex(box->clickedButton()));
    });
    box->show();
    return id;
}

void MessageBoxPresenter::dismiss(int id) {
    const QPointer<QMessageBox> box = shown_.take(id);
    if (box) box->close();
}

}  // namespace kestrix::app
