#pragma once

#include <array>
#include <cstdint>

#include <QImage>
#include <QRect>
#include <QSize>

#include <opencv2/core/mat.hpp>

// Scales the 64 x 64 gray frame picture smoothly to the size it is drawn at and writes it out as opaque 32-bit
// pixels. It looks like Qt's smooth scaling of the picture (within a few gray levels) at a fraction of the
// cost, and keeps its buffers from one frame to the next, so a frame allocates nothing while the size stays.
class PictureScaler {
public:
    // A colour for each gray level, 0xFFRRGGBB.
    using Colors = std::array<std::uint32_t, 256>;

    // Scales `picture` (best in Format_Grayscale8) to `size` device pixels.
    void scale(const QImage &picture, QSize size);
    QSize size() const { return {m_gray.cols, m_gray.rows}; }
    // Writes each gray level as its colour from `colors` (which must outlive its use), or as gray when null.
    void setColors(const Colors *colors) { m_colors = colors; }

    // Whether `target` takes pixels from writeInto(): a 32-bit format whose pixels are 0xAARRGGBB in native
    // order, where the scaler's opaque gray reads right whatever the format's alpha rule.
    static bool canWriteInto(const QImage &target);
    // Writes the part `from` of the scaled picture into `target` at `to`, cut to both pictures. Only into
    // a target canWriteInto() accepts.
    void writeInto(QImage &target, QRect from, QPoint to) const;
    // The scaled picture as an image for the screen of `ratio` device pixels per pixel, valid until the next
    // call; for painters that cannot take the pixels directly.
    const QImage &image(qreal ratio);

private:
    void writeColors(cv::Mat &into, const cv::Mat &from) const;

    cv::Mat m_gray;  // the scaled gray levels
    const Colors *m_colors = nullptr;
    QImage m_image;
};
