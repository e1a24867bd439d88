/*
 * Keeps the process-wide tree of named loggers and passes each record up that tree to the
 * handlers. get_logger creates a logger along with its missing dotted ancestors, and a change of
 * level recomputes the cached effective level of every logger. The registry's mutex covers the map
 * and the levels, while each logger guards its handler list with its own mutex. dispatch makes no
 * level check of its own; the handlers apply theirs.
 */
#include "oru/logging/logger.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <utility>

#include "oru/exceptions.hpp"

namespace oru::logging {

// The process-wide set of loggers. Loggers are never destroyed, so references
// handed out by get_logger stay valid for the life of the process, shutdown
// included.
struct Registry {
  std::mutex mutex;  // guards the map and every change of a level
  // Kept outside the map, so recompute_locked treats it separately. Asking get_logger for "root"
  // creates an ordinary child of this one; the empty name returns this one.
  Logger root{"root", nullptr};
  // The unique_ptr keeps each logger's address fixed, and std::less<> allows lookups by
  // string_view without building a string.
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;

  std::mutex last_resort_mutex;
  std::shared_ptr<Handler> last_resort;

  Registry() {
    // Stored directly because Logger::set_level would call registry() while the registry is still
    // being constructed. Both stores must precede get_locked, which copies the parent's effective
    // level.
    root.level_.store(WARNING, std::memory_order_relaxed);
    root.effective_.store(WARNING, std::memory_order_relaxed);
    // The library's records stay silent until the caller opts in.
    get_locked("oru").add_handler(std::make_shared<NullHandler>());
    last_resort = std::make_shared<StreamHandler>();
    last_resort->set_level(WARNING);
  }

  // The caller holds the mutex, except in the constructor, where no other thread can reach the
  // registry yet. Missing ancestors are created first: "a.b.c" on an empty map adds "a", then
  // "a.b", then itself.
  Logger& get_locked(std::string_view name) {
    if (auto it = loggers.find(name); it != loggers.end()) return *it->second;
    const std::size_t dot = name.rfind('.');
    Logger* parent = dot == std::string_view::npos ? &root : &get_locked(name.substr(0, dot));
    auto logger = std::unique_ptr<Logger>(new Logger(std::string(name), parent));
    logger->effective_.store(parent->effective_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    Logger& ref = *logger;
    loggers.emplace(std::string(name), std::move(logger));
    return ref;
  }

  // The nearest logger with a level of its own decides, starting with the logger itself.
  static int effective_of(const Logger& logger) {
    for (const Logger* l = &logger; l != nullptr; l = l->parent_) {
      const int own = l->level_.load(std::memory_order_relaxed);
      if (own != NOTSET) return own;
    }
    return NOTSET;
  }

  // Each value is worked out from the level_ fields and not from a parent's cached value, so the
  // order of the map does not matter.
  void recompute_locked() {
    root.effective_.store(effective_of(root), std::memory_order_relaxed);
    for (auto& [name, logger] : loggers) {
      logger->effective_.store(effective_of(*logger), std::memory_order_relaxed);
    }
  }
};

namespace {

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: logging may run during shutdown
  return *r;
}

// Writes straight to std::cerr; going through a logger could call the failing handler again.
void report_handler_failure(const Logger& logger, const char* what) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << "oru.logging: a handler failed on a record of logger '" << logger.name() << "': " << what
            << std::endl;
}

// Rejects an empty part anywhere: "a..b" fails at its second dot, and "a." fails because the last
// part starts at the end of the name.
void check_name(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
    if (end == start) {
      throw ValueError("invalid logger name '" + std::string(name) + "': every dot-separated part must be non-empty");
    }
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

}  // namespace

// The list starts out empty but never null, so dispatch can read it without a test.
Logger::Logger(std::string name, Logger* parent)
    : name_(std::move(name)), parent_(parent), handlers_(std::make_shared<const HandlerList>()) {}

// Storing and recomputing under one lock keeps two concurrent changes from leaving stale effective
// levels. Setting NOTSET makes the logger inherit again.
void Logger::set_level(int level) {
  if (level < 0) throw ValueError("invalid log level: " + std::to_string(level) + " (levels are not negative)");
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  level_.store(level, std::memory_order_relaxed);
  r.recompute_locked();
}

// Replaces the list instead of changing it, since dispatch may be walking the old one on another
// thread. Adding a handler that is already present does nothing.
void Logger::add_handler(std::shared_ptr<Handler> handler) {
  if (!handler) throw ValueError("cannot add a null log handler");
  std::lock_guard lock(handlers_mutex_);
  if (std::find(handlers_->begin(), handlers_->end(), handler) != handlers_->end()) return;
  auto list = std::make_shared<HandlerList>(*handlers_);
  list->push_back(std::move(handler));
  handlers_ = std::move(list);
}

void Logger::remove_handler(const std::shared_ptr<Handler>& handler) {
  std::lock_guard lock(handlers_mutex_);
  auto it = std::find(handlers_->begin(), handlers_->end(), handler);
  if (it == handlers_->end()) return;
  auto list = std::make_shared<HandlerList>(*handlers_);
  list->erase(list->begin() + (it - handlers_->begin()));
  handlers_ = std::move(list);
}

void Logger::clear_handlers() {
  std::lock_guard lock(handlers_mutex_);
  handlers_ = std::make_shared<const HandlerList>();
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  std::lock_guard lock(handlers_mutex_);
  return *handlers_;
}

void Logger::dispatch(int level, std::string_view format, std::span<const detail::FormatArg> args,
                      const Fields* extra, std::exception_ptr exception) const {
  // The pending message borrows the caller's format and arguments, so the text is built only if a
  // handler asks for it, and at most once for this record.
  const detail::PendingMessage pending{format, args};
  const LogRecord record(name_, level, &pending, extra != nullptr ? *extra : Fields{}, std::move(exception));
  // Failures are caught per handler, so one that throws neither stops the others nor reaches the
  // code that logs.
  auto call = [&](Handler& handler) {
    try {
      handler.handle(record);
    } catch (const std::exception& e) {
      report_handler_failure(*this, e.what());
    } catch (...) {
      report_handler_failure(*this, "unknown exception");
    }
  };
  std::size_t found = 0;
  for (const Logger* l = this; l != nullptr; l = l->propagate() ? l->parent_ : nullptr) {
    std::shared_ptr<const HandlerList> list;
    {
      // Held only to copy the pointer. The handlers run without this lock and may themselves add
      // or remove handlers.
      std::lock_guard lock(l->handlers_mutex_);
      list = l->handlers_;
    }
    for (const auto& h : *list) {
      // Counts handlers that then drop the record by level too, so the last resort serves only
      // when there are no handlers along the way.
      ++found;
      call(*h);
    }
  }
  if (found == 0) {
    if (auto fallback = last_resort()) call(*fallback);
  }
}

Logger& get_logger(std::string_view name) {
  auto& r = registry();
  if (name.empty()) return r.root;
  check_name(name);
  std::lock_guard lock(r.mutex);
  return r.get_locked(name);
}

Logger& root_logger() { return registry().root; }

// A null handler turns the fallback off: a record that finds no handler is then dropped.
void set_last_resort(std::shared_ptr<Handler> handler) {
  auto& r = registry();
  std::lock_guard lock(r.last_resort_mutex);
  r.last_resort = std::move(handler);
}

std::shared_ptr<Handler> last_resort() {
  auto& r = registry();
  std::lock_guard lock(r.last_resort_mutex);
  return r.last_resort;
}

}  // namespace oru::logging
