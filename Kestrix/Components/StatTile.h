// A figure with its label above and an optional caption below: "USED / 312 GB / of 500 GB".
// The value shrinks to 60 % of its size before it is truncated.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace kestrix::app {

class StatTile : public QWidget {
    Q_OBJECT
public:
    StatTile(QString label, QString value, std::optional<QString> caption, QColor tint, QWidget* parent = nullptr);
    void setContent(QString label, QString value, std::optional<QString> caption);

    const QString& label() const { return label_; }
    const QString& value() const { return value_; }
    const std::optional<QString>& caption() const { return caption_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;
    QFont valueFont(int pixelSize) const;

    QString label_;
    QString value_;
    std::optional<QString> caption_;
    QColor tint_;
};

}  // namespace kestrix::app
