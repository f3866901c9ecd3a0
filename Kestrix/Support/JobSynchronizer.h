// The one owner of the application's background work at exit.
//
// Every BackgroundJob made for a pool that has a synchronizer registers with it for its lifetime.
// cancelAndWait() cancels the work of every registered slot, then waits until none of it runs, so
// at exit nothing is still running when the objects it reports to are destroyed, in whatever order
// they go. The owner of the pool makes one (as the pool's child) and calls cancelAndWait() before it
// destroys anything else; its destruction does the same. A pool without a synchronizer leaves each
// slot to cancel and wait for its own work when it is destroyed, as every slot also does anyway.
//
// Lives on the UI thread, like the slots that register with it.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <vector>

namespace kestrix::app {

class BackgroundJob;

class JobSynchronizer : public QObject {
    Q_OBJECT
public:
    explicit JobSynchronizer(QThreadPool& pool);
    ~JobSynchronizer() override;

    // The synchronizer of `pool`, if it has one.
    static JobSynchronizer* of(const QThreadPool& pool);

    // Cancels the work of every registered slot, then blocks until none of it runs; whatever it
    // still produces is dropped. The slots stay usable.
    void cancelAndWait();

private:
    friend class BackgroundJob;
    void add(BackgroundJob* job);
    void remove(BackgroundJob* job);

    std::vector<BackgroundJob*> jobs_;
};

}  // namespace kestrix::app
