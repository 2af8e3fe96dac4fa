#include "ui/InfoMemoUnit.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QString>
#include <QThread>

TInfoMemoLink::TInfoMemoLink(QPlainTextEdit* panel)
    : uiThread_(QThread::currentThread()), panel_(panel) {}

void TInfoMemoLink::AppendLine(const std::string& line) {
  const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  if (QThread::currentThread() != uiThread_) {
    // Held only while the call is posted, never while the UI thread works on it.
    std::lock_guard lock(mutex_);
    if (panel_ != nullptr) {
      QMetaObject::invokeMethod(
          panel_, [panel = panel_, text] { panel->appendPlainText(text); }, Qt::QueuedConnection);
    }
    return;
  }
  // Only the UI thread detaches, so the panel cannot go while it appends.
  QPlainTextEdit* panel;
  {
    std::lock_guard lock(mutex_);
    panel = panel_;
  }
  if (panel != nullptr)
    panel->appendPlainText(text);
}

void TInfoMemoLink::Detach() {
  std::lock_guard lock(mutex_);
  panel_ = nullptr;
}
