// What the statement parser and the expansion parser share: the lexical classes of the grammar language, the limits
// that keep a text from exhausting the stack or the memory, and the pool and list helpers both build networks with.
#pragma once

#include <kve/kve_recognizer_grammar.h>

#include <cstddef>
#include <cstdint>

// The statement parser's and the expansion parser's steps.
extern "C" {

/* One expansion of length bytes (alternatives, groups, optionals and, with extendedBrackets, repeats) as a network
 * named name (none when null). Null on failure, the code and message in error. */
grammarNet *parseExpansion(const char *text, uint32_t length, const char *name, int32_t extendedBrackets,
                           grError *error);
/* Removes the empty nodes, joining their predecessors to their successors; a rule that could match nothing is
 * "Empty statement". The network, or null (the network freed) on failure or when no node is left. */
grammarNet *removeEmptyNodes(grammarNet *net, grError *error);
/* The bytes up to and including the bracket closing the group text opens; 0 on failure (the code in error). */
uint32_t findClosingBracket(const char *text, uint32_t length, uint32_t closing, int32_t extendedBrackets,
                            grError *error);
/* The byte length of a well-formed UTF-8 text, 0xFFFFFFFF when malformed (code 2). */
uint32_t utf8ByteLength(const char *text, grError *error);
/* The attribute type named by length bytes of text, or GRAMMAR_NO_ATTRIBUTE. */
uint16_t attributeIdFromName(const char *text, uint32_t length);
/* Reads the value of the attribute's type from length bytes of text into the record: 1 when accepted, else 0. */
int32_t parseAttributeValue(grAttribute *attribute, const char *text, uint32_t length);
/* Gives the attribute's value to the nodes its instance pattern matches most specifically; specificity holds
 * GRAMMAR_ATTRIBUTE_TYPES entries per node. 1, or 0 with the code in error. */
int32_t applyAttribute(grammarNet *net, const grAttribute *attribute, const char *topRule, uint32_t *specificity,
                       grError *error);

}

namespace grammar_parser {

// Groups nest at most this deep: the expansion parser recurses once or twice per group level.
constexpr uint32_t kMaxGroupDepth = 256;
// A grammar whose network would pass this many nodes is refused: references copy whole rules, so a few lines of
// text can ask for more nodes than memory holds.
constexpr uint32_t kMaxNodes = 1u << 22;
// Pools stay well inside the u32 offsets that labels hold.
constexpr size_t kMaxPool = size_t{1} << 31;

inline bool isBlank(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes of the UTF-8 sequence a well-formed text has at p (at least 1, at most avail).
size_t charLength(const uint8_t *p, size_t avail);

// Bytes of the unit at p: a backslash with the character it makes literal, or one character.
size_t unitLength(const uint8_t *p, size_t avail);

// Checks that length bytes of text are well-formed UTF-8; else code 2 with the rest of the text from the first bad
// byte.
bool checkUtf8(const uint8_t *text, size_t length, grError *error);

// An empty network record (no nodes, no pool, no name); null without memory.
grammarNet *newNet();

// Appends length bytes and a NUL to the pool: the offset of the text, or UINT32_MAX without memory or room.
uint32_t poolAppend(grammarNet *net, const void *text, size_t length);

// A dbMalloc copy of a list (null for an empty one); false without memory.
bool copyList(const uint32_t *list, uint32_t count, uint32_t **out);

// to becomes a copy of from with lists of its own; false without memory (to's lists then hold what was copied, to be
// freed with it).
bool copyNode(const grammarNode &from, grammarNode *to);

// One node and the network that takes its place.
struct Substitution {
    uint32_t node;
    grammarNet *sub;
};

// Puts every sub-network in its node's place at once (count entries, nodes ascending and distinct): the nodes after
// each move up, links to a replaced node go to its sub-network's entry or exit nodes, the replaced labels leave the
// pool and the sub-networks' pools are appended in order. One pass over the network whatever the number of
// replacements, so a text of many groups or references is not copied once per group. The sub-networks are consumed;
// false (the network unchanged) when the result would pass the limits or memory is short.
bool substituteNodes(grammarNet *net, const Substitution *subs, uint32_t count);

// The text of a node's label (text and empty nodes hold pool offsets).
inline const char *labelText(const grammarNet *net, uint32_t node)
{
    return reinterpret_cast<const char *>(net->pool + net->nodes[node].label);
}

} // namespace grammar_parser
