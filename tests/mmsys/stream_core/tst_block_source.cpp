// The block source on its own: the loop cursor hands on a looped block as one continuous
// stream, and the output level scales each channel of the copy.
#include "block_source.h"

#include <QtTest>

#include <cstdint>
#include <vector>

using vantor::ApplyVolume;
using vantor::BlockSource;

namespace {

// Frame i of a test block holds i on the left and -i on the right.
std::vector<std::int16_t> NumberedBlock(int frames) {
    std::vector<std::int16_t> block;
    for (int i = 0; i < frames; ++i) {
        block.push_back(static_cast<std::int16_t>(i));
        block.push_back(static_cast<std::int16_t>(-i));
    }
    return block;
}

} // namespace

class TestBlockSource : public QObject {
    Q_OBJECT

private slots:
    void loopsAsOneStream_data();
    void loopsAsOneStream();
    void volumeScalesEachChannel_data();
    void volumeScalesEachChannel();
};

void TestBlockSource::loopsAsOneStream_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("loops");
    QTest::addColumn<int>("chunk"); // frames taken per step; the last step takes the rest
    QTest::newRow("once, in one chunk") << 8 << 1 << 8;
    QTest::newRow("once, chunks that do not divide it") << 10 << 1 << 3;
    QTest::newRow("looped, chunk longer than the block") << 5 << 4 << 7;
    QTest::newRow("looped, chunks across each boundary") << 6 << 3 << 4;
    QTest::newRow("one frame looped") << 1 << 5 << 2;
}

// Whatever the chunk size, the frames handed on are the block repeated `loops` times.
void TestBlockSource::loopsAsOneStream() {
    QFETCH(int, frames);
    QFETCH(int, loops);
    QFETCH(int, chunk);
    const std::vector<std::int16_t> block = NumberedBlock(frames);
    BlockSource source(reinterpret_cast<const char*>(block.data()),
                       static_cast<std::uint32_t>(frames), static_cast<std::uint64_t>(loops));
    QCOMPARE(source.remaining(), std::uint64_t(frames) * loops);
    std::vector<std::int16_t> stream;
    while (source.remaining() > 0) {
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(chunk), source.remaining()));
        std::vector<std::int16_t> out(count * 2);
        source.copyTo(out.data(), count);
        source.advance(count);
        stream.insert(stream.end(), out.begin(), out.end());
    }
    std::vector<std::int16_t> expected;
    for (int loop = 0; loop < loops; ++loop) {
        expected.insert(expected.end(), block.begin(), block.end());
    }
    QCOMPARE(stream, expected);
}

void TestBlockSource::volumeScalesEachChannel_data() {
    QTest::addColumn<quint32>("volume");
    QTest::addColumn<QList<int>>("expected"); // of the frames (1000, -1000) and (-32768, 32767)
    QTest::newRow("full passes samples unchanged")
        << quint32(0xFFFFFFFF) << QList<int>{1000, -1000, -32768, 32767};
    QTest::newRow("zero is silence") << quint32(0) << QList<int>{0, 0, 0, 0};
    QTest::newRow("left full, right silent")
        << quint32(0x0000FFFF) << QList<int>{1000, 0, -32768, 0};
    QTest::newRow("half on the right only")
        << quint32(0x8000FFFF) << QList<int>{1000, -500, -32768, 16383};
}

void TestBlockSource::volumeScalesEachChannel() {
    QFETCH(quint32, volume);
    QFETCH(QList<int>, expected);
    std::vector<std::int16_t> frames{1000, -1000, -32768, 32767};
    ApplyVolume(frames.data(), 2, volume);
    QCOMPARE(QList<int>(frames.begin(), frames.end()), expected);
}

QTEST_GUILESS_MAIN(TestBlockSource)
#include "tst_block_source.moc"
