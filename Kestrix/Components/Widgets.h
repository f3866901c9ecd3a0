// Small building blocks the cards share: prominent buttons, a busy spinner, dots and dividers.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLayout;
class QVBoxLayout;

namespace kestrix::app {

// The top of a sheet: its title in the title-3 font over a callout subtitle (set to `subtitle`),
// and a default "Done" button at the trailing edge (set to `done`).
QLayout* sheetHeader(const QString& title, QLabel*& subtitle, QPushButton*& done);
// A centred column: an icon (set to `icon`) over a wrapped, centred callout text in the secondary
// colour (set to `text`, named "message"), at most `width` wide.
QWidget* messageColumn(QLabel*& icon, QLabel*& text, int width = 360);

// Removes everything in the layout, nested layouts included: the widgets leave the window at once
// and are deleted from the event loop, so a widget may clear the layout that holds it from inside
// one of its own signals.
void clearLayout(QLayout* layout);

// A filled button in the accent colour with a white label and icon.
class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    ProminentButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The room on either side of the content (14 by default), for rows that are short of space.
    void setSidePadding(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    int sidePadding_ = 14;
    bool hovered_ = false;
};
QPushButton* prominentButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);

// A thin rounded progress bar in the accent colour; value from 0 to 1.
class ProgressLine : public QWidget {
    Q_OBJECT
public:
    explicit ProgressLine(QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
};

// A thin horizontal line in the separator colour.
QWidget* divider(QWidget* parent = nullptr);
// The same at 40 % opacity, between the rows of a list.
QWidget* rowDivider();
// A symbol of the icon table as a label, drawn for `owner`'s screen.
QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, QWidget* owner);
// Fills `screen` with a vertical scroll area around a column padded 20 px with blocks 16 px
// apart; returns the column's widget and sets `layout` to its layout.
QWidget* scrollingColumn(QWidget* screen, QVBoxLayout*& layout);

// A filled circle of the given diameter.
class Dot : public QWidget {
    Q_OBJECT
public:
    Dot(int diameter, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    QColor color_;
};

// A small indeterminate spinner; still when animation is off.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    void setAnimated(bool animated);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int angle_ = 0;
    bool animated_ = true;
};

}  // namespace kestrix::app
