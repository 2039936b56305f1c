// Worker processes for a run over many files, each serving one request at a
// time, handed out by the program as they free up.
//
// Why processes and not threads: the work of each file forks children (the
// probe, the toolkit's file handling) that go on running code of the parent's
// image, and a fork made while another thread holds a lock (the allocator's,
// stdio's, the toolkit's) leaves the child with that lock held for ever. The
// program forks its workers from its one thread; each worker is one thread
// and forks its own children exactly as a run without workers does. No
// process of a run ever forks with a second thread in it.
//
// A stop signal (SIGINT, SIGTERM, SIGHUP) sent to the program is passed on to
// every worker, which removes its own temporaries as a run without workers
// does; the program waits for them before it ends. A worker whose program
// dies (even by SIGKILL) gets SIGTERM from the system, so its temporaries go
// too.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/child.hpp"
#include "base/outcome.hpp"

namespace kxmpmeta::cli {

/// The most workers one run may have.
inline constexpr std::size_t kMaxWorkers = 64;

/// Worker processes forked from this one. One pool at a time per process.
class WorkerPool {
 public:
  /// Starts `count` workers (1 to kMaxWorkers). Each calls `start` once, in the worker, and serves every
  /// request it is given with what `start` returned, which it destroys before it ends.
  WorkerPool(std::size_t count, std::function<Serve()> start);
  /// Ends the workers once they have answered; one still at work is sent SIGTERM first.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Whether a worker is waiting for a request.
  bool HasIdle() const;
  /// How many workers are at work.
  std::size_t Busy() const;
  /// Gives `request` to a waiting worker; `tag` comes back with its answer.
  void Send(std::size_t tag, const std::string& request);
  /// Waits for the next answer of a worker at work: the request's tag and outcome. A worker that ends
  /// without answering is replaced, and its request has failed, saying how the worker ended.
  std::pair<std::size_t, Outcome> Receive();

 private:
  struct Worker {
    pid_t pid = -1;
    int socket = -1;
    bool busy = false;
    std::size_t tag = 0;
  };
  void Start(Worker& worker);
  void End(Worker& worker, bool stop);

  std::function<Serve()> start_;
  std::vector<Worker> workers_;
};

}  // namespace kxmpmeta::cli
