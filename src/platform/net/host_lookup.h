#pragma once

#include <QObject>
#include <QString>
#include <functional>

// The computer's own host name and its address, behind a seam so tests can fix them.
class HostLookup
{
public:
    virtual ~HostLookup() = default;
    virtual QString localHostName() = 0;
    // Looks name up without blocking; done receives the first IPv4 address as dotted text, or
    // an empty text when the name does not resolve. done is not called once context is gone.
    virtual void lookupIPv4(const QString& name, QObject* context, std::function<void(const QString&)> done) = 0;
};

class SystemHostLookup : public HostLookup
{
public:
    QString localHostName() override;
    void lookupIPv4(const QString& name, QObject* context, std::function<void(const QString&)> done) override;
};

// The text of "Your Computers IP Address is " for a host name: "0.0.0.0" for an empty name;
// for a name that starts with a digit, the name when it is a dotted IPv4 address, else empty;
// any other name needs a lookup (needsLookup), whose first IPv4 address is the text.
struct OwnAddress
{
    bool needsLookup = false;
    QString text;
};
OwnAddress ownAddressForHostName(const QString& hostName);
