// The base of the screens' models: one `changed` signal after any field changed, and the one rule
// their setters follow: storing a value equal to the field's changes and notifies nothing.
#pragma once

#include <QObject>

#include <utility>

namespace kestrix::app {

// Stores `value` in `field` when they differ; true when it did. For a model that names the field
// in a signal of its own before `changed`.
template <typename T>
bool storeIfChanged(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

class ObservableModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // After any field changed.
    void changed();

protected:
    // Stores a differing value and emits changed(); true when it did.
    template <typename T>
    bool assign(T& field, T value) {
        if (!storeIfChanged(field, std::move(value))) return false;
        emit changed();
        return true;
    }
};

}  // namespace kestrix::app
