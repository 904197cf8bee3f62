#include "Mp4Structure.h"

#include <algorithm>
#include <initializer_list>

#include <QByteArray>
#include <QByteArrayView>

namespace {

// Every box begins with a 32-bit size and a 4-character type; size 1 puts a 64-bit size after the type,
// size 0 means the box runs to the end of what holds it.
constexpr qsizetype kHeaderSize = 8;
constexpr qsizetype kLargeHeaderSize = 16;
// The movie box is read whole. A 64x64 video's takes a few bytes per frame, so this is days of frames; a
// larger one is a broken size field.
constexpr qint64 kMaxMovieBoxSize = qint64(256) * 1024 * 1024;
// In the sample size box, the count follows the version and flags and the size shared by all samples.
constexpr qsizetype kSampleCountOffset = 8;

// A box within what holds it: its type, where its payload begins (after the header) and where it ends.
struct Box {
    QByteArray type;
    qint64 payload = 0;
    qint64 end = 0;
};

quint64 bigEndian(QByteArrayView bytes) {
    quint64 value = 0;
    for (const char byte : bytes) {
        value = (value << 8) | static_cast<uchar>(byte);
    }
    return value;
}

// The box whose header begins `header` (at most its first 16 bytes), found at `offset` in a container that
// ends at `end`. None when the header is cut off or the box does not fit in the container.
std::optional<Box> boxAt(QByteArrayView header, qint64 offset, qint64 end) {
    if (header.size() < kHeaderSize) {
        return std::nullopt;
    }
    const auto room = static_cast<quint64>(end - offset);
    quint64 size = bigEndian(header.first(4));
    qsizetype headerSize = kHeaderSize;
    if (size == 1) {
        if (header.size() < kLargeHeaderSize) {
            return std::nullopt;
        }
        size = bigEndian(header.sliced(8, 8));
        headerSize = kLargeHeaderSize;
    } else if (size == 0) {
        size = room;
    }
    if (size < static_cast<quint64>(headerSize) || size > room) {
        return std::nullopt;
    }
    return Box{header.sliced(4, 4).toByteArray(), offset + headerSize, offset + static_cast<qint64>(size)};
}

// The top-level box at `offset` of a device of `size` bytes.
std::optional<Box> readBox(QIODevice &device, qint64 offset, qint64 size) {
    if (!device.seek(offset)) {
        return std::nullopt;
    }
    return boxAt(device.read(std::min<qint64>(kLargeHeaderSize, size - offset)), offset, size);
}

// The payload of the first child box of `type` in the payload `data`; none when there is none or the boxes
// before it do not fit.
std::optional<QByteArrayView> childPayload(QByteArrayView data, const char *type) {
    qint64 offset = 0;
    while (offset < data.size()) {
        const std::optional<Box> box =
            boxAt(data.sliced(offset).first(std::min<qsizetype>(kLargeHeaderSize, data.size() - offset)), offset,
                  data.size());
        if (!box) {
            return std::nullopt;
        }
        if (box->type == type) {
            return data.sliced(box->payload, box->end - box->payload);
        }
        offset = box->end;
    }
    return std::nullopt;
}

std::optional<quint32> firstTrackSamples(QByteArrayView movie) {
    std::optional<QByteArrayView> box = movie;
    for (const char *type : {"trak", "mdia", "minf", "stbl", "stsz"}) {
        box = childPayload(*box, type);
        if (!box) {
            return std::nullopt;
        }
    }
    if (box->size() < kSampleCountOffset + 4) {
        return std::nullopt;
    }
    return static_cast<quint32>(bigEndian(box->sliced(kSampleCountOffset, 4)));
}

}  // namespace

Mp4Structure Mp4Structure::read(QIODevice &device) {
    const qint64 size = device.size();
    if (size <= 0) {
        return Mp4Structure(QStringLiteral("the file is empty"), std::nullopt);
    }
    bool hasMovie = false;
    bool hasMediaData = false;
    std::optional<quint32> samples;
    qint64 offset = 0;
    while (offset < size) {
        const std::optional<Box> box = readBox(device, offset, size);
        if (!box) {
            return Mp4Structure(QStringLiteral("the box at byte %1 is cut off by the end of the file").arg(offset),
                                samples);
        }
        if (offset == 0 && box->type != "ftyp") {
            return Mp4Structure(QStringLiteral("the file does not begin with a file type box (ftyp)"), samples);
        }
        if (box->type == "moov") {
            if (box->end - box->payload > kMaxMovieBoxSize || !device.seek(box->payload)) {
                return Mp4Structure(QStringLiteral("the movie box (moov) cannot be read"), samples);
            }
            hasMovie = true;
            samples = firstTrackSamples(device.read(box->end - box->payload));
        } else if (box->type == "mdat") {
            hasMediaData = true;
        }
        offset = box->end;
    }
    if (!hasMovie) {
        return Mp4Structure(QStringLiteral("the file has no movie box (moov)"), samples);
    }
    if (!hasMediaData) {
        return Mp4Structure(QStringLiteral("the file has no media data box (mdat)"), samples);
    }
    return Mp4Structure(QString(), samples);
}
