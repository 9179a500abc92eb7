// The threads of this process that are not Qt's own: what the audio layer and the libraries it
// drives have running. Qt starts and ends threads of its own at its own times (its thread pool
// keeps an idle thread for 30 s, the test library has a watchdog), and a count that included
// them would depend on when a test looks.
#pragma once

#include <QDir>
#include <QFile>

inline qsizetype NonQtThreadCount() {
    qsizetype count = 0;
    const QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (!comm.open(QIODevice::ReadOnly)) {
            continue; // it has ended meanwhile
        }
        const QByteArray name = comm.readAll().trimmed();
        if (name != "Thread (pooled)" && !name.startsWith("Qt") && !name.startsWith("QDBus") &&
            !name.startsWith("QXcb")) {
            ++count;
        }
    }
    return count;
}
