// A picture of the drag that grants Full Disk Access: on the left a tile with the item's icon and
// name that really drags the item's file (so it can be dropped on the real settings list), a
// dashed arrow, and a miniature settings window whose list has the item switched on beside
// "Terminal" and "Backups". Spoken as one element.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

namespace kestrix::app {

class FDADragIllustration : public QWidget {
    Q_OBJECT
public:
    FDADragIllustration(QPixmap icon, QString name, QString location, QWidget* parent = nullptr);

    // The tile's area, where a drag starts.
    QRect tileRect() const;
    const QString& location() const { return location_; }

    QSize sizeHint() const override { return {520, 180}; }
    QSize minimumSizeHint() const override { return {440, 180}; }

signals:
    // A drag of the item's file began.
    void dragStarted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPixmap icon_;
    QString name_;
    QString location_;
    QPoint pressAt_;
    bool pressed_ = false;
};

}  // namespace kestrix::app
