#pragma once

#include <QString>

#include <exception>

namespace corvantile {

// Why the history's file or its data key failed an operation, told apart by
// what the user can do about it, and worded for the user: the panel's
// "unreadable" state, the notice of copies that were not saved, and the
// message of a start that cannot open the file all say it this way.
class HistoryProblem {
public:
    enum class Cause {
        keyMissing,          // the keyring has no key, the history holds values sealed with one
        keyMismatch,         // the keyring's key opens none of the history's values
        keyringUnavailable,  // the keyring fails or is locked
        damaged,             // the file is damaged (as the database reports it)
        valueUnreadable,     // a stored value does not open under the data key
        diskFull,            // the disk (or the user's quota) is full
        readOnly,            // the file or its folder cannot be written
        fileBusy,            // another program holds the file's write lock
        other,
    };

    HistoryProblem(Cause cause, QString detail);

    // The cause of a failure of the store, the key store or the file system.
    static HistoryProblem of(const std::exception& error);

    Cause cause() const { return m_cause; }
    // The error's own description, for the log and for causes without words
    // of their own.
    const QString& detail() const { return m_detail; }

    // The panel's state while the history cannot be read: a title, and what
    // happened and what to do, with the data folder named where the file
    // itself is the problem.
    static QString unreadableTitle();
    QString unreadableHint(const QString& dataFolder) const;

    // The notice of copies that were not saved: a short line, and what to do.
    QString captureTitle() const;
    QString captureHint(const QString& dataFolder) const;

    // What a start that cannot open the file says before it ends: a
    // headline, and what happened, what to do, the data folder and the
    // error's own words.
    static QString openFailureTitle();
    QString openFailureText(const QString& dataFolder) const;

    // The application's data folder as the texts name it; never throws.
    static QString dataFolder();

    bool operator==(const HistoryProblem& other) const = default;

private:
    // What happened, as a sentence.
    QString reason() const;

    Cause m_cause;
    QString m_detail;
};

}  // namespace corvantile
