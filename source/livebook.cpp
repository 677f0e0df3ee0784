#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include <curl/curl.h>

#include "livebook.h"
#include "position.h"
#include "search.h"
#include "thread.h"
#include "timeman.h"
#include "uci.h"

namespace Vantrel {

namespace Search {

namespace {

// One handle for every probe, used only by the main thread while no other
// thread searches. It survives rebuilds of the pool, and its multi handle
// keeps the connections.
CURL* g_cURL = nullptr;
CURLM* g_cURLMulti = nullptr;
std::string g_szRecv;

// The fixed time-out in force until "Live Book Timeout" is set
constexpr long InitialTimeoutMs = 1000;
long timeoutMs = InitialTimeoutMs;

constexpr long MaxRedirects = 3;

// How often a transfer looks whether it must end early, in milliseconds
constexpr int AbandonPollMs = 5;

// Contributions waiting to be sent; more are dropped, since they are only
// a courtesy to the service
constexpr size_t MaxQueuedContributions = 16;

// What a contribution still queued or on its way may take after "quit"
constexpr TimePoint ContributionGraceMs = 300;

std::once_flag curlGlobalInit;

// A request may take at most half of the time that the clock still grants
// this move, so that a slow service cannot make the engine overstep it; the
// search then has what is left. `spent` is what the move has used already.
// libcurl reads a time-out of 0 as none at all, hence the floor of 1 ms.
long request_timeout(const LimitsType& limits, TimePoint spent) {

  TimePoint limit = timeoutMs;

  if (limits.use_time_management())
      limit = std::min(limit, (Time.maximum() - spent) / 2);
  else if (limits.movetime)
      limit = std::min(limit, (limits.movetime - spent) / 2);

  return long(std::max(limit, TimePoint(1)));
}

// The time-out covers the whole transfer; connecting is bounded by the same
// time, since libcurl would otherwise allow it far longer on its own.
void set_request_timeout(CURL* handle, long ms) {

  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, ms);
}

std::string board_parameter(const Position& pos) {

  char* escaped = curl_easy_escape(g_cURL, pos.fen().c_str(), 0);
  std::string text = "&board=" + std::string(escaped ? escaped : "");
  curl_free(escaped);
  return text;
}

// The options of every handle, probe or contribution: the answers come from
// outside, so only plain web addresses, few redirects, HTTP errors are
// misses, and no signals in a threaded program.
void configure(CURL* handle, std::string& recv) {

  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, cURL_WriteFunc);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &recv);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(LiveBookMaxAnswer));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

// Runs the transfer of `easy` until it ends or `abandon()` turns true (then
// it fails). Through the multi interface the flag is looked at every few
// milliseconds; the easy interface would call back only about once a second
// while a service is silent.
template<typename Abandon>
bool transfer(CURL* easy, CURLM* multi, Abandon abandon) {

  if (abandon() || curl_multi_add_handle(multi, easy) != CURLM_OK)
      return false;

  CURLcode result = CURLE_ABORTED_BY_CALLBACK; // Unless the transfer ends by itself
  int running = 1;

  // What has arrived is read before the abandon check: an answer already
  // in the socket when "ponderhit" or "stop" comes is still the answer
  while (   curl_multi_perform(multi, &running) == CURLM_OK
         && running
         && !abandon())
      if (curl_multi_poll(multi, nullptr, 0, AbandonPollMs, nullptr) != CURLM_OK)
          break;

  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
          result = msg->data.result;

  curl_multi_remove_handle(multi, easy);
  return result == CURLE_OK;
}

// True when the probe's transfer succeeded; the answer is then in g_szRecv
template<typename Abandon>
bool perform(const std::string& url, long timeout, Abandon abandon) {

  if (!g_cURL || !g_cURLMulti)
      return false;

  set_request_timeout(g_cURL, timeout);
  curl_easy_setopt(g_cURL, CURLOPT_URL, url.c_str());
  g_szRecv.clear();
  return transfer(g_cURL, g_cURLMulti, abandon);
}


// Sends the contributions on a thread of its own, so that a slow or silent
// service never holds up the next command. The thread and its handle are
// made at the first contribution; at exit what is queued gets a short grace
// and is then given up, so that "quit" never waits a whole time-out.
class ContributionSender {
public:
  ~ContributionSender() { shut_down(); }

  // Queues a request; dropped when the queue is full
  void send(std::string url, long timeout) {

      std::lock_guard<std::mutex> lock(mutex);
      if (closing || queue.size() >= MaxQueuedContributions)
          return;
      if (!worker.joinable())
          worker = std::thread(&ContributionSender::run, this);
      queue.push_back({std::move(url), timeout});
      wake.notify_one();
  }

private:
  struct Request {
      std::string url;
      long timeout;
  };

  void shut_down() {
      {
          std::lock_guard<std::mutex> lock(mutex);
          closing = true;
          deadline = now() + ContributionGraceMs;
      }
      wake.notify_one();
      if (worker.joinable())
          worker.join();
  }

  bool past_grace() {
      std::lock_guard<std::mutex> lock(mutex);
      return closing && now() >= deadline;
  }

  void run() {

      CURL* easy = curl_easy_init();
      CURLM* multi = curl_multi_init();
      std::string answer; // Ignored, but libcurl needs somewhere to put it
      if (easy)
          configure(easy, answer);

      for (;;)
      {
          Request request;
          {
              std::unique_lock<std::mutex> lock(mutex);
              wake.wait(lock, [&] { return closing || !queue.empty(); });
              if (queue.empty() || (closing && now() >= deadline))
                  break;
              request = std::move(queue.front());
              queue.pop_front();
          }

          if (easy && multi)
          {
              set_request_timeout(easy, request.timeout);
              curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
              answer.clear();
              transfer(easy, multi, [this] { return past_grace(); });
          }
      }

      curl_multi_cleanup(multi);
      curl_easy_cleanup(easy);
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request> queue;
  bool closing = false;
  TimePoint deadline = 0;
  std::thread worker;
};

ContributionSender contributions;

} // namespace


size_t cURL_WriteFunc(void* data, size_t size, size_t count, void* text) {

  std::string& recv = *static_cast<std::string*>(text);
  const size_t n = size * count;

  if (n > LiveBookMaxAnswer - std::min(recv.size(), LiveBookMaxAnswer))
      return 0;

  try {
      recv.append(static_cast<const char*>(data), n);
  } catch (const std::bad_alloc&) {
      return 0;
  }
  return n;
}


BookAnswer read_book_answer(const Position& pos, std::string text) {

  BookAnswer answer;

  text = text.substr(0, text.find('\0'));

  if (text.find("move:") == std::string::npos)
      return answer;

  answer.answered = true;

  // The service fills the first five characters with "move:"; the move text
  // ends where a character appears that no move in UCI notation has.
  std::string moveText = text.substr(5);
  moveText.erase(std::find_if_not(moveText.begin(), moveText.end(),
                                  [](unsigned char c) { return std::isalnum(c); }),
                 moveText.end());

  answer.move = UCI::to_move(pos, moveText);
  return answer;
}


void livebook_init() {

  // Global set-up, unlike the handle options, must happen once per process
  std::call_once(curlGlobalInit, [] { curl_global_init(CURL_GLOBAL_ALL); });

  if (!g_cURL)
      g_cURL = curl_easy_init();
  if (!g_cURLMulti)
      g_cURLMulti = curl_multi_init();

  if (g_cURL)
      configure(g_cURL, g_szRecv);
}

// Kept apart from the handle, which gets its time-out before every request:
// the value the user set thus survives a rebuild of the pool
void livebook_set_timeout(int ms) { timeoutMs = ms; }


void LiveBook::new_game(const Config& config) {

  retriesLeft = config.liveBookRetry;

  // Games started from a FEN never pass game ply 0
  answers = 0;
}

Move LiveBook::probe(MainThread& mainThread, const std::atomic_bool& stopRequested) {

  const Config& config = *mainThread.config;
  const Position& root = mainThread.rootPosition;
  RootMoves& rootMoves = mainThread.rootMoveList;
  Move bookMove = MOVE_NONE;

  const LimitsType& limits = *mainThread.limits;
  if (config.liveBook && retriesLeft != 0 && !limits.infinite && !limits.mate)
  {
      // A new game starts counting its book moves afresh
      if (root.game_ply() == 0)
          answers = 0;

      if (answers < config.liveBookDepth)
      {
          const std::string url = config.liveBookURL + "?action="
                                + (config.liveBookDiversity ? "query" : "querybest")
                                + board_parameter(root);

          // "stop", "quit" and a "ponderhit" end the request at once: a
          // search without a clock would otherwise not hear them for a
          // whole time-out. Only the GUI's request can be set here: the
          // search's own stop comes after its first iteration.
          const bool pondered = mainThread.pondering;
          auto abandon = [&] {
              return stopRequested || (pondered && !mainThread.pondering);
          };

          if (perform(url, request_timeout(limits, Time.elapsed()), abandon))
          {
              BookAnswer answer = read_book_answer(root, g_szRecv);
              answers += answer.answered;

              // "searchmoves" may have left the move out of the root moves
              if (std::find(rootMoves.begin(), rootMoves.end(), answer.move) != rootMoves.end())
                  bookMove = answer.move;
          }
      }
  }

  if (bookMove == MOVE_NONE)
  {
      --retriesLeft;
      return MOVE_NONE;
  }

  retriesLeft = config.liveBookRetry;
  return bookMove;
}

void LiveBook::contribute(const Position& root, Move best, const Config& config) const {

  if (   !config.liveBook
      || !config.liveBookContribute
      || retriesLeft != 0
      || best == MOVE_NONE)
      return;

  // The answer does not matter and errors are ignored. It is sent in the
  // background, where it costs no clock time: the whole time-out applies.
  contributions.send(config.liveBookURL + "?action=store" + board_parameter(root)
                     + "&move=move:" + UCI::move(best, root.is_chess960()),
                     std::max(timeoutMs, 1L));
}

} // namespace Search

} // namespace Vantrel
