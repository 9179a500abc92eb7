// The standard exception display's text rule (the window rules', for both front ends): when a
// full stop is appended.
#include "tone_window.h"

#include <QtTest>

#include <string>

class TestExceptionText : public QObject {
    Q_OBJECT
private slots:
    void fullStopRule_data();
    void fullStopRule();
};

// The rows mark the edge of the rule: a full stop is added when the last byte is greater than the
// full stop's own value, 46. So / (47), the digits and ? (63) get one, while - (45), ! (33), a
// blank (32) and a line feed (10) do not.
void TestExceptionText::fullStopRule_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("ends in a letter") << QByteArray("Floating point division by zero")
                                      << QByteArray("Floating point division by zero.");
    // There is no last byte to look at, and the text must stay empty instead of becoming a lone
    // full stop.
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("ends in a full stop") << QByteArray("Done.") << QByteArray("Done.");
    QTest::newRow("ends in !") << QByteArray("Stop!") << QByteArray("Stop!");
    QTest::newRow("ends in ?") << QByteArray("Why?") << QByteArray("Why?.");
    QTest::newRow("ends in a digit") << QByteArray("code 4") << QByteArray("code 4.");
    QTest::newRow("ends in /, just above the full stop") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("ends in -, just below it") << QByteArray("a-") << QByteArray("a-");
    QTest::newRow("ends in a blank") << QByteArray("a ") << QByteArray("a ");
    QTest::newRow("ends in a line feed") << QByteArray("a\n") << QByteArray("a\n");
    // The last byte is 0xA9, 169 when unsigned. As a signed char it would be -87, below 46, and no
    // full stop would be added.
    QTest::newRow("ends in a byte above 127")
        << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9.");
    QTest::newRow("full stop alone") << QByteArray(".") << QByteArray(".");
}

void TestExceptionText::fullStopRule() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    const std::string text = vantor::ExceptionDisplayText(message.toStdString());
    QCOMPARE(QByteArray::fromStdString(text), shown);
}

QTEST_APPLESS_MAIN(TestExceptionText)
#include "tst_exception_text.moc"
