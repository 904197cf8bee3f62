#include "PictureScaler.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace {

// OpenCV hands a call to its thread pool when the call has more than this many pixels to write. Writing the
// picture into the window is bound by memory, not by arithmetic: there the pool costs more CPU than it saves
// (its threads are woken, then wait for each other), so those writes go in calls this small, which run on
// the calling thread.
constexpr int kPixelsPerCall = 1 << 16;

int rowsPerCall(int width) {
    return std::max(1, kPixelsPerCall / std::max(1, width));
}

}  // namespace

void PictureScaler::scale(const QImage &picture, QSize size) {
    if (picture.isNull() || size.isEmpty()) {
        m_gray.release();
        return;
    }
    const QImage gray =
        picture.format() == QImage::Format_Grayscale8 ? picture : picture.convertToFormat(QImage::Format_Grayscale8);
    // A wrapper, not a copy: OpenCV reads the picture where it is.
    const cv::Mat source(gray.height(), gray.width(), CV_8UC1, const_cast<uchar *>(gray.constBits()),
                         static_cast<std::size_t>(gray.bytesPerLine()));
    // Linear interpolation enlarging, as Qt's smooth scaling does; averaging over areas for a view smaller than
    // the frame (a thumbnail), where interpolation would skip whole rows.
    const bool enlarging = size.width() >= gray.width() && size.height() >= gray.height();
    cv::resize(source, m_gray, cv::Size(size.width(), size.height()), 0, 0,
               enlarging ? cv::INTER_LINEAR : cv::INTER_AREA);
}

bool PictureScaler::canWriteInto(const QImage &target) {
    switch (target.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            // Blue, green, red, alpha in memory on a little-endian machine: what the conversion writes.
            return Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
        default:
            return false;
    }
}

void PictureScaler::writeInto(QImage &target, QRect from, QPoint to) const {
    // Cut to the scaled picture, then to the target.
    from &= QRect(QPoint(0, 0), size());
    QRect into = QRect(to, from.size()) & target.rect();
    from = QRect(from.topLeft() + (into.topLeft() - to), into.size());
    if (from.isEmpty()) {
        return;
    }
    // Written through a wrapper of the target's own pixels: bits() could detach a shared target, and the
    // pixels would land in a copy nobody shows.
    cv::Mat whole(target.height(), target.width(), CV_8UC4, const_cast<uchar *>(target.constBits()),
                  static_cast<std::size_t>(target.bytesPerLine()));
    const int rows = rowsPerCall(into.width());
    for (int row = 0; row < into.height(); row += rows) {
        const int height = std::min(rows, into.height() - row);
        cv::Mat part = whole(cv::Rect(into.x(), into.y() + row, into.width(), height));
        const cv::Mat source = m_gray(cv::Rect(from.x(), from.y() + row, from.width(), height));
        if (m_colors != nullptr) {
            writeColors(part, source);
        } else {
            cv::cvtColor(source, part, cv::COLOR_GRAY2BGRA);
        }
    }
}

void PictureScaler::writeColors(cv::Mat &into, const cv::Mat &from) const {
    // One table lookup a pixel; the colour's bytes are already in the target's order (see canWriteInto).
    const Colors &colors = *m_colors;
    for (int row = 0; row < from.rows; ++row) {
        const uchar *gray = from.ptr<uchar>(row);
        auto *out = into.ptr<std::uint32_t>(row);
        for (int column = 0; column < from.cols; ++column) {
            out[column] = colors[gray[column]];
        }
    }
}

const QImage &PictureScaler::image(qreal ratio) {
    if (m_gray.empty()) {
        m_image = QImage();
        return m_image;
    }
    if (m_image.size() != size() || m_image.format() != QImage::Format_RGB32) {
        m_image = QImage(size(), QImage::Format_RGB32);
    }
    if (canWriteInto(m_image)) {
        writeInto(m_image, QRect(QPoint(0, 0), size()), QPoint(0, 0));
    } else {
        QImage levels(m_gray.data, m_gray.cols, m_gray.rows, static_cast<qsizetype>(m_gray.step),
                      QImage::Format_Indexed8);
        QList<QRgb> table(256);
        for (int level = 0; level < 256; ++level) {
            table[level] = m_colors != nullptr ? (*m_colors)[level] : qRgb(level, level, level);
        }
        levels.setColorTable(table);
        m_image = levels.convertToFormat(QImage::Format_RGB32);
    }
    m_image.setDevicePixelRatio(ratio);
    return m_image;
}
