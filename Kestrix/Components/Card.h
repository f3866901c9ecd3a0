// The framed container of every screen: an optional title row (headline text, accent icon) above
// the content, padded 18 px, on a translucent rounded rectangle with a hairline border.
#pragma once

#include <QFrame>
#include <QString>

class QVBoxLayout;

namespace kestrix::app {

class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(const QString& title = {}, const QString& systemImage = {}, QWidget* parent = nullptr);
    // Where the content goes: a column, leading-aligned.
    QVBoxLayout* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* content_;
};

}  // namespace kestrix::app
