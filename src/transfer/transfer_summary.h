#pragma once

#include <QHash>
#include <QString>

class TransferEngine;

// "12.4 MB": a size in decimal units, as the summary writes it.
QString decimalSize(qint64 bytes);
// "1 file", "N files".
QString filesText(int n);

// What a run of the engine did, for the line that ends it: "Sent 5 files (12.4 MB) in 3.1 s;
// 495 already the same; 0 failed."
struct TransferSummary
{
    int moved = 0;
    qint64 bytes = 0; // moved, not counting what was in place before (a resumed start)
    int same = 0;     // skipped as complete
    int skipped = 0;  // skipped for any other reason
    int deleted = 0;  // a synchronize's deletions done (files and folders)
    int failed = 0;   // failed, or left waiting by a run that stopped
    qint64 milliseconds = 0;
    bool download = false; // the files came from the console

    // The files (not folders) of the engine's list; startedAt: where each file's transfer began
    // (the bytes already in place), by item id.
    static TransferSummary of(const TransferEngine& engine, qint64 milliseconds,
                              const QHash<quint64, qint64>& startedAt = {});
    QString text() const;
};
