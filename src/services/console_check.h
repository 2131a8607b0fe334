#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <stop_token>

// "Does this console answer, and where are its dashboards' files?", asked of details that are
// not saved yet (the Add Console dialog's Test): the EvolutionX FTP log-in, evox.ini and
// nexgen.xml in the folders given and in the drive roots the server lists ("/C/", "/E/"), and
// the neXgen log page. Nothing on the console is changed.
struct ConsoleCheckRequest
{
    QString address; // EvolutionX "XBOX IP": a name or address, optionally ":port" (else 21)
    QString user;
    QString password;
    QString evoxFolder; // where evox.ini should be, as typed (may be empty)
    QString nexgenFolder; // where nexgen.xml should be, as typed (may be empty)
    QString nexgenAddress; // neXgen "XBOX IP" of the web pages; empty: the page is not asked
    int replyTimeoutMs = 10000; // how long the console may stay silent on a step
    int connectTimeoutMs = 5000; // a console on the LAN answers at once or is not there
};

struct ConsoleCheckResult
{
    // FTP
    bool ftpAnswered = false; // a greeting came
    QString greeting; // its first line, server text
    bool loggedIn = false;
    QString ftpFailure; // why there was no greeting, or why the log-in or a listing failed

    // One of the two files.
    struct Search
    {
        QString file; // "evox.ini" / "nexgen.xml"
        QString typedFolder; // as the request gave it
        bool typedListed = false; // the typed folder could be listed
        bool inTyped = false; // the file is in the typed folder
        QStringList foundIn; // the drive roots that hold it, as "/C/", in the server's order
    };
    Search evox;
    Search nexgen;
    QStringList roots; // the drive roots listed, "/C/", "/E/"

    // neXgen page
    bool webAsked = false;
    bool webAnswered = false; // a status below 400
    int webStatus = 0;
    QString webFailure;

    bool stopped = false; // the check was stopped before its end
};

// Runs the check over connections of its own; never throws, every failure is in the result.
// A stop requested through `stop` closes the connections and ends the check at the step it is in.
QCoro::Task<ConsoleCheckResult> checkConsole(ConsoleCheckRequest request, std::stop_token stop);
