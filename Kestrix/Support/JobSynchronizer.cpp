#include "Kestrix/Support/JobSynchronizer.h"

#include <algorithm>

#include "Kestrix/Support/BackgroundJob.h"

namespace kestrix::app {

JobSynchronizer::JobSynchronizer(QThreadPool& pool) : QObject(&pool) {}

JobSynchronizer::~JobSynchronizer() { cancelAndWait(); }

JobSynchronizer* JobSynchronizer::of(const QThreadPool& pool) {
    return pool.findChild<JobSynchronizer*>(QString(), Qt::FindDirectChildrenOnly);
}

void JobSynchronizer::cancelAndWait() {
    // All are cancelled before any is waited for, so their work winds down together.
    for (BackgroundJob* job : jobs_) job->cancel();
    for (BackgroundJob* job : jobs_) job->waitForDone();
}

void JobSynchronizer::add(BackgroundJob* job) { jobs_.push_back(job); }

void JobSynchronizer::remove(BackgroundJob* job) { std::erase(jobs_, job); }

}  // namespace kestrix::app
