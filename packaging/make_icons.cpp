// Draws the program's icon from its own artwork: the "Q" of the title on the about picture, in a
// frame of the same green, at each size of the hicolor theme.
//
//   make_icons <about.jpg> <output folder> <size>...   -> <output folder>/<size>.png

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <about.jpg> <output folder> <size>...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage about(QString::fromLocal8Bit(argv[1]));
    if (about.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // The first letter of "Quorvane Remote 2" with the dark green around it.
    const QImage letter = about.copy(QRect(30, 39, 38, 38));
    const QColor frame(0x8c, 0xe6, 0x3c);
    for (int i = 3; i < argc; ++i) {
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        if (size < 8)
            return 2;
        QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal pen = qMax<qreal>(1.0, size / 24.0);
        const QRectF outer = QRectF(0, 0, size, size).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
        const qreal radius = size / 6.0;
        QPainterPath shape;
        shape.addRoundedRect(outer, radius, radius);
        p.setClipPath(shape);
        p.drawImage(outer, letter);
        p.setClipping(false);
        p.setPen(QPen(frame, pen));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(outer, radius, radius);
        p.end();
        const QString out = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1.png").arg(size);
        if (!icon.save(out)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
