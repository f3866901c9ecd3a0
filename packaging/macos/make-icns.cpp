// kestrix-icns SVG OUTPUT: draws the application's icon from SVG (its icon table's "app.fill"
// shape) in the accent gradient, at every size the Finder and the Dock ask for, and writes them
// as one Apple icon file (.icns) for the application bundle.
//
// The container is simple enough to write directly, so the icon is made (and checked) on any
// build machine: "icns" and the file's length, then one entry a size, each its four-letter type,
// its own length (header included) and a PNG image; lengths are big-endian 32-bit.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "Kestrix/Components/Theme.h"

namespace {

// Each entry's type and its width and height in pixels ("@2x" entries hold the double size).
const std::vector<std::pair<QByteArray, int>> entries{
    {"ic04", 16}, {"ic05", 32},  {"ic07", 128}, {"ic08", 256},  {"ic09", 512},
    {"ic10", 1024}, {"ic11", 32}, {"ic12", 64},  {"ic13", 256}, {"ic14", 512},
};

// The shape in the gradient the window's own drawing of the icon uses, on a transparent ground.
QImage draw(QSvgRenderer& shape, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    shape.render(&painter, QRectF(0, 0, pixels, pixels));
    QLinearGradient gradient(0, 0, pixels, pixels);
    gradient.setColorAt(0, kestrix::app::Theme::accentSoft());
    gradient.setColorAt(1, kestrix::app::Theme::accent());
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, pixels, pixels), gradient);
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes;
}

void appendLength(QByteArray& out, qsizetype length) {
    char bytes[4];
    qToBigEndian(static_cast<quint32>(length), bytes);
    out.append(bytes, 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kestrix-icns SVG OUTPUT\n", stderr);
        return 64;
    }
    QSvgRenderer shape(QString::fromLocal8Bit(argv[1]));
    if (!shape.isValid()) {
        std::fprintf(stderr, "kestrix-icns: %s is not an SVG image that can be drawn\n", argv[1]);
        return 1;
    }
    std::map<int, QByteArray> images;  // one drawing a size, shared by the entries of that size
    QByteArray body;
    for (const auto& [type, pixels] : entries) {
        QByteArray& image = images[pixels];
        if (image.isEmpty()) image = png(draw(shape, pixels));
        if (image.isEmpty()) {
            std::fprintf(stderr, "kestrix-icns: could not encode the %d-pixel image\n", pixels);
            return 1;
        }
        body += type;
        appendLength(body, 8 + image.size());
        body += image;
    }
    QByteArray file("icns");
    appendLength(file, 8 + body.size());
    file += body;

    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit()) {
        std::fprintf(stderr, "kestrix-icns: cannot write %s: %s\n", argv[2], qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
