#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace ui {

// Runs `call(object)` on the UI thread's event loop after the current event, and only if the object
// still exists then: the QPointer is the weak handle, so a deferred call never reaches a deleted view.
template <typename Object, typename Call>
void queue_call(Object* object, Call call) {
    QPointer<Object> weak(object);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, call = std::move(call)]() mutable {
            if (weak) call(*weak);
        },
        Qt::QueuedConnection);
}

}  // namespace ui
