/*
 * Stores the component's integer properties in QSettings under organization, application and a
 * group, and reports folders and the build version to the component. Each read or write opens its
 * own QSettings object, so several hosts with different groups do not share state in memory.
 */
#include "QtHost.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QSettings>

#include "platform/UserFolder.h"

namespace dd {

QtHost::QtHost(QString group, QString organization, QString application)
    : group_(std::move(group)), organization_(std::move(organization)), application_(std::move(application)) {}

// Keys become "group/key", e.g. "DuraDudAvuv/ID".
QString QtHost::key(const std::string& k) const { return group_ + u'/' + QString::fromStdString(k); }

std::int32_t QtHost::readProperty(const std::string& k, std::int32_t defaultValue) {
  QSettings s(organization_, application_);
  bool ok = false;
  // A stored value that is not an integer reads as the default.
  const int v = s.value(key(k), defaultValue).toInt(&ok);
  return ok ? v : defaultValue;
}

void QtHost::writeProperty(const std::string& k, std::int32_t value, std::int32_t defaultValue) {
  QSettings s(organization_, application_);
  if (value == defaultValue)
    s.remove(key(k));
  else
    s.setValue(key(k), value);
}

void QtHost::propertyChanged(const std::string& k) {
  // Without a callback set through onPropertyChanged the notice is dropped.
  if (changed_) changed_(k);
}

std::string QtHost::libraryFolder() {
  Dl_info info{};
  // dladdr on this function's own address gives the path of the binary holding it; when that
  // fails, the current folder "." is used.
  if (::dladdr(reinterpret_cast<void*>(&QtHost::libraryFolder), &info) && info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath().toStdString();
  return ".";
}

std::string QtHost::componentFolder() {
  return userFolder([](const std::string& problem) { qWarning("DuraDudAvuv: %s", problem.c_str()); });
}

std::string QtHost::formerFolder() { return libraryFolder(); }

// The numbers come from compile-time macros, not from any file at run time.
Version QtHost::version() { return Version{DD_VERSION_MAJOR, DD_VERSION_MINOR, DD_VERSION_PATCH}; }

}  // namespace dd
