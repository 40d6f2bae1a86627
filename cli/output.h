// What korvala-cli writes: results on standard output (plain lines, or one JSON document),
// messages and the progress bar on standard error, and the worker's HTML messages made plain.
//
// Used by the command thread only.
#pragma once

#include <QElapsedTimer>
#include <QIODevice>
#include <QJsonObject>
#include <QString>

// The plain text of one of the worker's HTML fragments: line breaks for <br>, links as their
// text followed by the address, entities decoded, other tags dropped, trailing blanks removed.
QString htmlToPlainText(const QString &html);

class CliOutput
{
public:
    CliOutput(QIODevice &out, QIODevice &err, bool json, bool errIsTerminal);

    bool json() const { return json_; }
    // A result line on standard output (plain text mode only), or on standard error once
    // standard output carries a file's bytes (setResultLinesToErr).
    void line(const QString &text = QString());
    void setResultLinesToErr(bool toErr) { linesToErr_ = toErr; }
    // Bytes on standard output as they are: a file written to `-`, a terminal control.
    void results(const QByteArray &bytes);
    // True once a write to standard output failed (a full disk, a closed pipe); nothing more is
    // written there after it. `outputError()` gives the system's reason.
    bool outputFailed() const { return outFailed_; }
    QString outputError() const { return outError_; }
    // A message line on standard error.
    void message(const QString &text);
    // The JSON document under construction.
    QJsonObject &document() { return doc_; }
    // Documents on one line each (status --watch), not indented.
    void setCompact(bool compact) { compact_ = compact; }
    // One JSON document on its own line at once (status --watch).
    void emitDocument(const QJsonObject &doc);

    // The progress bar, drawn on standard error only when it is a terminal. `fraction` in 0..1,
    // or below 0 for work of unknown length.
    void progress(const QString &label, double fraction);
    void endProgress();

    // Ends the command: the JSON document (with "ok", "exitStatus" and, on failure, "error"),
    // or the error message on standard error. Returns `status`.
    int finish(int status, const QString &error = QString());

private:
    void write(QIODevice &device, const QString &text);
    void writeOut(const QByteArray &bytes);
    QIODevice &out_;
    QIODevice &err_;
    bool json_;
    bool barEnabled_;
    bool compact_ = false;
    bool barShown_ = false;
    bool linesToErr_ = false;
    bool outFailed_ = false;
    QString outError_;
    QElapsedTimer barTimer_;
    QJsonObject doc_;
};
