// Prompt-caching breakpoints on the messages of a request.
//
// A service with prompt caching reuses the longest unchanged prefix of a request up to a
// breakpoint, so every request marks the end of its leading system messages and its last two
// user or tool messages: the system prompt, the history up to the turn before, and the history
// up to this turn. A marker is the `Ephemeral` cache control on the last content part of the
// message; a message without parts, or whose last part is empty text, gets none (services that
// take markers refuse a marked empty text). Marked system and user messages lose their name.
// Assistant messages and later system messages are never marked. Markers are an extension of
// the chat-completions API that strict services refuse, so the agent sets them only for a model
// whose `supports_anthropic_prompt_caching` is true.
#pragma once

#include <vector>

#include "openai/message_param.h"

namespace tavik::internal::cache {

// `messages` with breakpoints set: each leading system message marked, then the last two user
// or tool messages after them (or the one, when there is one); every other message as it was.
// Takes the array by value so that a caller done with it can move it in.
std::vector<openai::ChatCompletionMessageParam> cache_messages(
    std::vector<openai::ChatCompletionMessageParam> messages);

// A user or tool message with its last part marked; any other message is returned as it is.
openai::ChatCompletionMessageParam cache_message(openai::ChatCompletionMessageParam message);

// The parts with the last one replaced by a text part of its text with the `Ephemeral` marker;
// the parts before it unchanged, markers included. No parts give no parts, and parts whose
// last one is empty text are returned unchanged.
openai::ContentParts cache_content_parts(openai::ContentParts parts);

}  // namespace tavik::internal::cache
