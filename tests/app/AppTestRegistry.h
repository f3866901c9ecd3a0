// One Qt Test binary for the application: each test class registers itself here and main()
// runs them all, offscreen. Every test class starts its tests with failOnQtWarnings(): a Qt
// warning is a failure.
#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace kestrix::apptest {

using Factory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<Factory>& registry() {
    static std::vector<Factory> factories;
    return factories;
}

struct Registration {
    explicit Registration(Factory factory) { registry().push_back(std::move(factory)); }
};

inline void failOnQtWarnings() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

}  // namespace kestrix::apptest

#define KESTRIX_APP_TEST(Class) \
    static const ::kestrix::apptest::Registration registration##Class([] { return std::make_unique<Class>(); })
