// The tracker that judges recordings in the end-to-end test must see every kind of fault that
// it is there to catch: gaps, skips, repeats, wrong levels and single wrong samples.
#include "tone_track.h"

#include <QFile>
#include <QStringList>
#include <QTest>

#include <random>

using namespace vantor::e2e;

namespace {

// Builds a recording from a small script of pieces separated by blanks:
//   sN        N frames of silence
//   tP:N@V    N frames of the played tone from block phase P at slider position V
//   nN        N frames of noise
//   fK        adds 1 to the left sample of frame K of what has been built so far
std::vector<int16_t> Build(const QString& script, const ToneSettings& settings) {
    std::vector<int16_t> out;
    std::mt19937 noise(7);
    for (const QString& piece : script.split(' ', Qt::SkipEmptyParts)) {
        const QChar kind = piece.at(0);
        const QString rest = piece.mid(1);
        if (kind == 's') {
            out.insert(out.end(), 2 * static_cast<std::size_t>(rest.toLongLong()), 0);
        } else if (kind == 'n') {
            std::uniform_int_distribution<int> value(-20000, 20000);
            for (long long i = 0; i < 2 * rest.toLongLong(); ++i) {
                out.push_back(static_cast<int16_t>(value(noise)));
            }
        } else if (kind == 'f') {
            out[2 * static_cast<std::size_t>(rest.toLongLong())] += 1;
        } else if (kind == 't') {
            const QStringList phaseAndRest = rest.split(':');
            const QStringList countAndPosition = phaseAndRest.at(1).split('@');
            const long long phase = phaseAndRest.at(0).toLongLong();
            const long long count = countAndPosition.at(0).toLongLong();
            const std::vector<int16_t> block =
                PlayedBlock(settings, countAndPosition.at(1).toInt());
            for (long long i = 0; i < count; ++i) {
                const std::size_t at =
                    2 * static_cast<std::size_t>((phase + i) % settings.sampleRate);
                out.push_back(block[at]);
                out.push_back(block[at + 1]);
            }
        }
    }
    return out;
}

QString Describe(const TrackResult& result) {
    QStringList words;
    for (const ToneEvent& event : result.events) {
        QString word =
            QString::fromLatin1(KindName(event.kind).data()) + ':' + QString::number(event.frame);
        switch (event.kind) {
        case ToneEvent::Kind::Onset:
        case ToneEvent::Kind::Resync:
            word += '@' + QString::number(event.position);
            break;
        case ToneEvent::Kind::LevelChange:
            word +=
                '@' + QString::number(event.fromPosition) + '>' + QString::number(event.position);
            break;
        case ToneEvent::Kind::End:
            word += "/loops" + QString::number(event.loopBoundaries);
            break;
        case ToneEvent::Kind::Dropout:
            word += "/lost" + QString::number(event.lostFrames);
            break;
        case ToneEvent::Kind::Break:
            break;
        }
        words << word;
    }
    return words.join(' ');
}

// Arrivals of 1024-frame chunks at 44100 Hz for `seconds`, each late by up to 5 ms, with the
// recorder losing `lost` frames when it reaches frame `lostAt` and one chunk held back 60 ms at
// frame `lateAt` (it and the chunk after it then come together).
std::vector<std::pair<int64_t, int64_t>> Arrivals(double seconds, int64_t lostAt, int64_t lost,
                                                  int64_t lateAt) {
    std::mt19937 jitter(3);
    std::uniform_int_distribution<int64_t> delay(0, 5'000'000);
    std::vector<std::pair<int64_t, int64_t>> arrivals;
    int64_t received = 0;
    int64_t skipped = 0;
    for (int64_t played = 1024; played <= static_cast<int64_t>(seconds * 44100); played += 1024) {
        if (played > lostAt && skipped < lost) {
            skipped += 1024;
            continue;
        }
        received += 1024;
        int64_t at = 1'000'000'000 + played * 1'000'000'000 / 44100 + delay(jitter);
        if (received > lateAt && received <= lateAt + 1024) {
            at += 60'000'000;
        }
        arrivals.emplace_back(received, at);
    }
    return arrivals;
}

QString DescribeGaps(const Timeline& timeline) {
    QStringList words;
    for (const RecorderGap& gap : timeline.gaps()) {
        words << QString::number(gap.frame) + "/lost" + QString::number(gap.lostFrames);
    }
    return words.join(' ');
}

} // namespace

class TestToneTrack : public QObject {
    Q_OBJECT

private slots:
    void tracksRecording_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QString>("events");

        // A fresh start plays block frame 0, which is silent, so the tone shows from frame 1.
        QTest::newRow("looped tone, three boundaries")
            << "s1000 t1:154300@10 s2000" << 0 << "onset:1000@10 end:155300/loops3";
        QTest::newRow("level change keeps the phase")
            << "s500 t1:50000@10 t50001:30000@7 s1000" << 0
            << "onset:500@10 level:50500@10>7 end:80500/loops1";
        QTest::newRow("gap of 5 ms inside the tone")
            << "s500 t1:60000@10 s220 t60001:20000@10 s1000" << 0
            << "onset:500@10 break:60500 resync:60720@10 end:80720/loops0";
        QTest::newRow("frames skipped at a loop boundary")
            << "s500 t1:44000@12 t44200:20000@12 s1000" << 0
            << "onset:500@12 break:44500 resync:44500@12 end:64500/loops0";
        QTest::newRow("a stretch played twice")
            << "s500 t1:30000@10 t29001:20000@10 s1000" << 0
            << "onset:500@10 break:30500 resync:30500@10 end:50500/loops1";
        QTest::newRow("one sample off by one")
            << "s500 t1:10000@15 f5000 s1000" << 0
            << "onset:500@15 break:5000 resync:5001@15 end:10500/loops0";
        QTest::newRow("one sample off by one, tolerated")
            << "s500 t1:10000@15 f5000 s1000" << 1 << "onset:500@15 end:10500/loops0";
        QTest::newRow("noise is no tone") << "s500 n3000 s1000" << 0 << "break:500 end:3500/loops0";
        QTest::newRow("tone still running at the end") << "t1:2000@3" << 0 << "onset:0@3";
    }

    void tracksRecording() {
        QFETCH(QString, script);
        QFETCH(int, tolerance);
        QFETCH(QString, events);
        const ToneSettings settings;
        TrackOptions options;
        options.tolerance = tolerance;
        const TrackResult result = TrackTone(Build(script, settings), settings, options);
        QCOMPARE(Describe(result), events);
    }

    // Other settings give other blocks: a left-only tone at 22050 is followed exactly, and the
    // default tone is not taken for it.
    void followsTheSettings() {
        ToneSettings left;
        left.sampleRate = 22050;
        left.frequencyText = "1000";
        left.amplitudeText = "20000";
        left.channels = ChannelChoice::LeftOnly;
        const std::vector<int16_t> recording = Build("s300 t1:30000@8 s500", left);
        QCOMPARE(Describe(TrackTone(recording, left)), QString("onset:300@8 end:30300/loops1"));
        QVERIFY(Describe(TrackTone(recording, ToneSettings{})).startsWith("break:300"));
    }

    void timelineTakesTheEarliestArrival() {
        // 4410 frames per chunk at 44100 Hz; the second chunk arrived late, the third on time.
        const Timeline timeline(
            {{4410, 1'100'100'000}, {8820, 1'250'000'000}, {13230, 1'300'050'000}}, 44100);
        QVERIFY(timeline.valid());
        QCOMPARE(qRound64(timeline.secondsAt(0) * 1e6), qint64(1'000'050));
        QCOMPARE(qRound64(timeline.secondsAt(44100) * 1e6), qint64(2'000'050));
        QVERIFY(!Timeline({}, 44100).valid());
    }

    // A lasting step in the arrivals is a gap of that many frames, to within the 5 ms of jitter;
    // a chunk that is merely late is none.
    void timelineFindsRecorderGaps_data() {
        QTest::addColumn<qint64>("lostAt");
        QTest::addColumn<qint64>("lost");
        QTest::addColumn<qint64>("lateAt");
        QTest::addColumn<qint64>("gapFrame");
        QTest::addColumn<qint64>("gapFrames");

        QTest::newRow("every frame arrives")
            << qint64(1 << 30) << qint64(0) << qint64(1 << 30) << qint64(-1) << qint64(0);
        QTest::newRow("one chunk 60 ms late")
            << qint64(1 << 30) << qint64(0) << qint64(40960) << qint64(-1) << qint64(0);
        QTest::newRow("four chunks lost")
            << qint64(10240) << qint64(4096) << qint64(1 << 30) << qint64(10240) << qint64(4096);
        QTest::newRow("one chunk lost, another late")
            << qint64(102400) << qint64(1024) << qint64(40960) << qint64(102400) << qint64(1024);
    }

    void timelineFindsRecorderGaps() {
        QFETCH(qint64, lostAt);
        QFETCH(qint64, lost);
        QFETCH(qint64, lateAt);
        QFETCH(qint64, gapFrame);
        QFETCH(qint64, gapFrames);
        const Timeline timeline(Arrivals(4.0, lostAt, lost, lateAt), 44100);
        if (gapFrame < 0) {
            QCOMPARE(DescribeGaps(timeline), QString());
            return;
        }
        QCOMPARE(timeline.gaps().size(), std::size_t(1));
        QCOMPARE(timeline.gaps()[0].frame, gapFrame);
        QVERIFY2(std::abs(timeline.gaps()[0].lostFrames - gapFrames) <= 221,
                 qPrintable(DescribeGaps(timeline)));
        // Frames after the gap were played as much later as the recorder lost.
        const double after = timeline.secondsAt(gapFrame + 44100) - timeline.secondsAt(gapFrame);
        QVERIFY(std::abs(after - 1.0 - static_cast<double>(gapFrames) / 44100) < 0.006);
    }

    // The arrivals of a real recording through pipewire-pulse on a loaded machine: the recorder
    // got 1024 frames in 139 ms right after the tone's onset, and later missed a cycle.
    void timelineFindsGapsOfARealRecording() {
        QFile file(VANTOR_E2E_FIXTURES "/recorder-stall.times");
        QVERIFY(file.open(QIODevice::ReadOnly));
        std::vector<std::pair<int64_t, int64_t>> arrivals;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2) {
                arrivals.emplace_back(fields[0].toLongLong() / 4, fields[1].toLongLong());
            }
        }
        const Timeline timeline(arrivals, 44100);
        QCOMPARE(timeline.gaps().size(), std::size_t(2));
        QCOMPARE(timeline.gaps()[0].frame, 10584);
        QVERIFY(std::abs(timeline.gaps()[0].lostFrames - 4096) <= 100);
        QCOMPARE(timeline.gaps()[1].frame, 165816);
        QVERIFY(std::abs(timeline.gaps()[1].lostFrames - 1024) <= 100);
    }

    // Only a skip or a hole of the gap's own length, near it, is the recorder's; the tone's own
    // faults stay breaks and ends.
    void explainsRecorderGaps_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("gapFrame");
        QTest::addColumn<qint64>("gapFrames");
        QTest::addColumn<QString>("events");

        const QString skip = "s500 t1:10000@10 t14097:40000@10 s1000";
        QTest::newRow("skip the gap explains")
            << skip << qint64(10000) << qint64(4096)
            << "onset:500@10 dropout:10500/lost4096 end:50500/loops1";
        QTest::newRow("skip with no gap") << skip << qint64(-1) << qint64(0)
                                          << "onset:500@10 break:10500 resync:10500@10 "
                                             "end:50500/loops1";
        QTest::newRow("skip longer than the gap")
            << skip << qint64(10000) << qint64(1024)
            << "onset:500@10 break:10500 resync:10500@10 end:50500/loops1";
        QTest::newRow("skip far from the gap")
            << skip << qint64(30000) << qint64(4096)
            << "onset:500@10 break:10500 resync:10500@10 end:50500/loops1";
        QTest::newRow("hole where the tone goes on")
            << "s500 t1:40000@10 s1024 t41025:10000@10 s1000" << qint64(40000) << qint64(1024)
            << "onset:500@10 dropout:40500/lost1024 end:51524/loops1";
        QTest::newRow("the tone stalls: it goes on where it stopped")
            << "s500 t1:40000@10 s1024 t40001:10000@10 s1000" << qint64(40000) << qint64(1024)
            << "onset:500@10 end:40500/loops0 onset:41524@10 end:51524/loops1";
    }

    void explainsRecorderGaps() {
        QFETCH(QString, script);
        QFETCH(qint64, gapFrame);
        QFETCH(qint64, gapFrames);
        QFETCH(QString, events);
        const ToneSettings settings;
        TrackResult result = TrackTone(Build(script, settings), settings);
        std::vector<RecorderGap> gaps;
        if (gapFrame >= 0) {
            gaps.push_back({gapFrame, gapFrames});
        }
        ExplainRecorderGaps(result, gaps, settings.sampleRate);
        QCOMPARE(Describe(result), events);
    }
};

QTEST_GUILESS_MAIN(TestToneTrack)
#include "tst_tone_track.moc"
