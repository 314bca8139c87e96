#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace Trelmar::Input {

// The send-and-wait step the NovAtel ASCII command channels share. Each channel keeps its own reply state, lock,
// waits, pause and reporting; this holds only what their commands and replies have in common.

inline constexpr const char* sentCommandsChannel = "SentCommands";
inline constexpr const char* receiverErrorsChannel = "ReceiverErrors";
// The receiver's acceptance, as the reply framer ("\n<" ... "\r\n") hands it over.
inline constexpr std::string_view okReply = "\n<OK\r\n";

// The command as it is queued: CR LF before and after.
std::string framedCommand(std::string_view command);
// "Error during command \"<command>\": \"<detail>\"", the detail being the reply trimmed of white space with its
// seven-character error prefix ("<ERROR:") dropped; a shorter reply leaves an empty detail.
std::string commandErrorText(std::string_view command, std::string_view reply);
// "Timed out waiting for a response from command \"<command>\"".
std::string commandTimeoutText(std::string_view command);

// With the channel's lock held: queues the command and waits up to `wait` until `answered` holds; when it does
// not and `resend`, queues the command once more and waits as long again. The lock is released only inside the
// waits. True when answered.
bool sendAndWait(std::unique_lock<std::mutex>& lock, std::condition_variable& replySignal,
                 const std::function<void()>& queue, std::chrono::milliseconds wait, bool resend,
                 const std::function<bool()>& answered);

}  // namespace Trelmar::Input
