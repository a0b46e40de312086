// The external scanner of the HTML grammar (tree-sitter-html, revision
// 73a3947324f6efddf9e17c0ea58d454843590cc0, as tree-sitter-language-pack
// 0.13.0 ships it in parsers/html/src/scanner.c; MIT licence, see
// third_party/tree-sitter/NOTICE.md). Built in place of that file, with the
// grammar's own tag.h and tree_sitter/parser.h. The one change: the stack of
// open tags (Scanner below) holds the tags a state could not name as a count,
// so that reading a state back, which the parser does before every token,
// costs no more than the state's bytes. The states it writes, and so the
// trees, are those of the original byte for byte.
#include "tag.h"
#include "tree_sitter/parser.h"

#include <wctype.h>

enum TokenType {
    START_TAG_NAME,
    SCRIPT_START_TAG_NAME,
    STYLE_START_TAG_NAME,
    END_TAG_NAME,
    ERRONEOUS_END_TAG_NAME,
    SELF_CLOSING_TAG_DELIMITER,
    IMPLICIT_END_TAG,
    RAW_TEXT,
    COMMENT,
};

// The stack of open tags. A state that held more tags than its buffer could
// name is read back as the named tags at the bottom, then `unnamed` tags of
// type END_ standing for the rest, then whatever was pushed since. The
// unnamed tags are a count, not an array: the state is read back before
// every token, and materialising tens of thousands of them each time made a
// deeply nested document quadratic. Every operation sees the same stack, in
// the same order, as an array of all its tags would be.
typedef struct {
    Array(Tag) named;
    uint32_t unnamed;
    // Pushed above the unnamed tags; empty while `unnamed` is 0, when pushes
    // go to `named`.
    Array(Tag) above;
    // The tag every unnamed position holds (type END_, no name).
    Tag placeholder;
} Scanner;

#define MAX(a, b) ((a) > (b) ? (a) : (b))

static inline void advance(TSLexer *lexer) { lexer->advance(lexer, false); }

static inline void skip(TSLexer *lexer) { lexer->advance(lexer, true); }

static inline uint32_t stack_size(const Scanner *scanner) {
    return scanner->named.size + scanner->unnamed + scanner->above.size;
}

// The tag at position `index` from the bottom.
static inline const Tag *stack_at(const Scanner *scanner, uint32_t index) {
    if (index < scanner->named.size) {
        return &scanner->named.contents[index];
    }
    index -= scanner->named.size;
    if (index < scanner->unnamed) {
        return &scanner->placeholder;
    }
    return &scanner->above.contents[index - scanner->unnamed];
}

// The topmost tag; NULL when the stack is empty.
static inline Tag *stack_back(Scanner *scanner) {
    if (scanner->above.size > 0) {
        return array_back(&scanner->above);
    }
    if (scanner->unnamed > 0) {
        return &scanner->placeholder;
    }
    return scanner->named.size > 0 ? array_back(&scanner->named) : NULL;
}

static inline void push_tag(Scanner *scanner, Tag tag) {
    if (scanner->unnamed > 0) {
        array_push(&scanner->above, tag);
    } else {
        array_push(&scanner->named, tag);
    }
}

static void pop_tag(Scanner *scanner) {
    if (scanner->above.size > 0) {
        Tag popped_tag = array_pop(&scanner->above);
        tag_free(&popped_tag);
    } else if (scanner->unnamed > 0) {
        scanner->unnamed--;
    } else {
        Tag popped_tag = array_pop(&scanner->named);
        tag_free(&popped_tag);
    }
}

static bool stack_holds_type(const Scanner *scanner, TagType type) {
    for (unsigned i = scanner->above.size; i > 0; i--) {
        if (scanner->above.contents[i - 1].type == type) {
            return true;
        }
    }
    if (scanner->unnamed > 0 && scanner->placeholder.type == type) {
        return true;
    }
    for (unsigned i = scanner->named.size; i > 0; i--) {
        if (scanner->named.contents[i - 1].type == type) {
            return true;
        }
    }
    return false;
}

static void stack_clear(Scanner *scanner) {
    for (unsigned i = 0; i < scanner->named.size; i++) {
        tag_free(&scanner->named.contents[i]);
    }
    array_clear(&scanner->named);
    scanner->unnamed = 0;
    for (unsigned i = 0; i < scanner->above.size; i++) {
        tag_free(&scanner->above.contents[i]);
    }
    array_clear(&scanner->above);
}

static unsigned serialize(Scanner *scanner, char *buffer) {
    uint32_t size_of_stack = stack_size(scanner);
    uint16_t tag_count = size_of_stack > UINT16_MAX ? UINT16_MAX : size_of_stack;
    uint16_t serialized_tag_count = 0;

    unsigned size = sizeof(tag_count);
    memcpy(&buffer[size], &tag_count, sizeof(tag_count));
    size += sizeof(tag_count);

    for (; serialized_tag_count < tag_count; serialized_tag_count++) {
        const Tag *tag = stack_at(scanner, serialized_tag_count);
        if (tag->type == CUSTOM) {
            unsigned name_length = tag->custom_tag_name.size;
            if (name_length > UINT8_MAX) {
                name_length = UINT8_MAX;
            }
            if (size + 2 + name_length >= TREE_SITTER_SERIALIZATION_BUFFER_SIZE) {
                break;
            }
            buffer[size++] = (char)tag->type;
            buffer[size++] = (char)name_length;
            strncpy(&buffer[size], tag->custom_tag_name.contents, name_length);
            size += name_length;
        } else {
            if (size + 1 >= TREE_SITTER_SERIALIZATION_BUFFER_SIZE) {
                break;
            }
            buffer[size++] = (char)tag->type;
        }
    }

    memcpy(&buffer[0], &serialized_tag_count, sizeof(serialized_tag_count));
    return size;
}

// Reads back a state: its named tags, then as many unnamed ones as the state
// counted tags beyond them. The work is bounded by the buffer's size, not by
// the depth of the stack.
static void deserialize(Scanner *scanner, const char *buffer, unsigned length) {
    stack_clear(scanner);

    if (length > 0) {
        unsigned size = 0;
        uint16_t tag_count = 0;
        uint16_t serialized_tag_count = 0;

        memcpy(&serialized_tag_count, &buffer[size], sizeof(serialized_tag_count));
        size += sizeof(serialized_tag_count);

        memcpy(&tag_count, &buffer[size], sizeof(tag_count));
        size += sizeof(tag_count);

        if (tag_count > 0) {
            array_reserve(&scanner->named, serialized_tag_count);
            unsigned iter = 0;
            for (iter = 0; iter < serialized_tag_count; iter++) {
                Tag tag = tag_new();
                tag.type = (TagType)buffer[size++];
                if (tag.type == CUSTOM) {
                    uint16_t name_length = (uint8_t)buffer[size++];
                    array_reserve(&tag.custom_tag_name, name_length);
                    tag.custom_tag_name.size = name_length;
                    memcpy(tag.custom_tag_name.contents, &buffer[size], name_length);
                    size += name_length;
                }
                array_push(&scanner->named, tag);
            }
            // The buffer had no room for the tags above these.
            if (iter < tag_count) {
                scanner->unnamed = tag_count - iter;
            }
        }
    }
}

static String scan_tag_name(TSLexer *lexer) {
    String tag_name = array_new();
    while (iswalnum(lexer->lookahead) || lexer->lookahead == '-' || lexer->lookahead == ':') {
        array_push(&tag_name, towupper(lexer->lookahead));
        advance(lexer);
    }
    return tag_name;
}

static bool scan_comment(TSLexer *lexer) {
    if (lexer->lookahead != '-') {
        return false;
    }
    advance(lexer);
    if (lexer->lookahead != '-') {
        return false;
    }
    advance(lexer);

    unsigned dashes = 0;
    while (lexer->lookahead) {
        switch (lexer->lookahead) {
            case '-':
                ++dashes;
                break;
            case '>':
                if (dashes >= 2) {
                    lexer->result_symbol = COMMENT;
                    advance(lexer);
                    lexer->mark_end(lexer);
                    return true;
                }
            default:
                dashes = 0;
        }
        advance(lexer);
    }
    return false;
}

static bool scan_raw_text(Scanner *scanner, TSLexer *lexer) {
    if (stack_size(scanner) == 0) {
        return false;
    }

    lexer->mark_end(lexer);

    const char *end_delimiter = stack_back(scanner)->type == SCRIPT ? "</SCRIPT" : "</STYLE";

    unsigned delimiter_index = 0;
    while (lexer->lookahead) {
        if (towupper(lexer->lookahead) == end_delimiter[delimiter_index]) {
            delimiter_index++;
            if (delimiter_index == strlen(end_delimiter)) {
                break;
            }
            advance(lexer);
        } else {
            delimiter_index = 0;
            advance(lexer);
            lexer->mark_end(lexer);
        }
    }

    lexer->result_symbol = RAW_TEXT;
    return true;
}

static bool scan_implicit_end_tag(Scanner *scanner, TSLexer *lexer) {
    Tag *parent = stack_back(scanner);

    bool is_closing_tag = false;
    if (lexer->lookahead == '/') {
        is_closing_tag = true;
        advance(lexer);
    } else {
        if (parent && tag_is_void(parent)) {
            pop_tag(scanner);
            lexer->result_symbol = IMPLICIT_END_TAG;
            return true;
        }
    }

    String tag_name = scan_tag_name(lexer);
    if (tag_name.size == 0 && !lexer->eof(lexer)) {
        array_delete(&tag_name);
        return false;
    }

    Tag next_tag = tag_for_name(tag_name);

    if (is_closing_tag) {
        // The tag correctly closes the topmost element on the stack
        if (stack_size(scanner) > 0 && tag_eq(stack_back(scanner), &next_tag)) {
            tag_free(&next_tag);
            return false;
        }

        // Otherwise, dig deeper and queue implicit end tags (to be nice in
        // the case of malformed HTML)
        if (stack_holds_type(scanner, next_tag.type)) {
            pop_tag(scanner);
            lexer->result_symbol = IMPLICIT_END_TAG;
            tag_free(&next_tag);
            return true;
        }
    } else if (
        parent &&
        (
            !tag_can_contain(parent, &next_tag) ||
            ((parent->type == HTML || parent->type == HEAD || parent->type == BODY) && lexer->eof(lexer))
        )
    ) {
        pop_tag(scanner);
        lexer->result_symbol = IMPLICIT_END_TAG;
        tag_free(&next_tag);
        return true;
    }

    tag_free(&next_tag);
    return false;
}

static bool scan_start_tag_name(Scanner *scanner, TSLexer *lexer) {
    String tag_name = scan_tag_name(lexer);
    if (tag_name.size == 0) {
        array_delete(&tag_name);
        return false;
    }

    Tag tag = tag_for_name(tag_name);
    push_tag(scanner, tag);
    switch (tag.type) {
        case SCRIPT:
            lexer->result_symbol = SCRIPT_START_TAG_NAME;
            break;
        case STYLE:
            lexer->result_symbol = STYLE_START_TAG_NAME;
            break;
        default:
            lexer->result_symbol = START_TAG_NAME;
            break;
    }
    return true;
}

static bool scan_end_tag_name(Scanner *scanner, TSLexer *lexer) {
    String tag_name = scan_tag_name(lexer);

    if (tag_name.size == 0) {
        array_delete(&tag_name);
        return false;
    }

    Tag tag = tag_for_name(tag_name);
    if (stack_size(scanner) > 0 && tag_eq(stack_back(scanner), &tag)) {
        pop_tag(scanner);
        lexer->result_symbol = END_TAG_NAME;
    } else {
        lexer->result_symbol = ERRONEOUS_END_TAG_NAME;
    }

    tag_free(&tag);
    return true;
}

static bool scan_self_closing_tag_delimiter(Scanner *scanner, TSLexer *lexer) {
    advance(lexer);
    if (lexer->lookahead == '>') {
        advance(lexer);
        if (stack_size(scanner) > 0) {
            pop_tag(scanner);
            lexer->result_symbol = SELF_CLOSING_TAG_DELIMITER;
        }
        return true;
    }
    return false;
}

static bool scan(Scanner *scanner, TSLexer *lexer, const bool *valid_symbols) {
    if (valid_symbols[RAW_TEXT] && !valid_symbols[START_TAG_NAME] && !valid_symbols[END_TAG_NAME]) {
        return scan_raw_text(scanner, lexer);
    }

    while (iswspace(lexer->lookahead)) {
        skip(lexer);
    }

    switch (lexer->lookahead) {
        case '<':
            lexer->mark_end(lexer);
            advance(lexer);

            if (lexer->lookahead == '!') {
                advance(lexer);
                return scan_comment(lexer);
            }

            if (valid_symbols[IMPLICIT_END_TAG]) {
                return scan_implicit_end_tag(scanner, lexer);
            }
            break;

        case '\0':
            if (valid_symbols[IMPLICIT_END_TAG]) {
                return scan_implicit_end_tag(scanner, lexer);
            }
            break;

        case '/':
            if (valid_symbols[SELF_CLOSING_TAG_DELIMITER]) {
                return scan_self_closing_tag_delimiter(scanner, lexer);
            }
            break;

        default:
            if ((valid_symbols[START_TAG_NAME] || valid_symbols[END_TAG_NAME]) && !valid_symbols[RAW_TEXT]) {
                return valid_symbols[START_TAG_NAME] ? scan_start_tag_name(scanner, lexer)
                                                     : scan_end_tag_name(scanner, lexer);
            }
    }

    return false;
}

void *tree_sitter_html_external_scanner_create() {
    Scanner *scanner = (Scanner *)ts_calloc(1, sizeof(Scanner));
    scanner->placeholder = tag_new();
    return scanner;
}

bool tree_sitter_html_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols) {
    Scanner *scanner = (Scanner *)payload;
    return scan(scanner, lexer, valid_symbols);
}

unsigned tree_sitter_html_external_scanner_serialize(void *payload, char *buffer) {
    Scanner *scanner = (Scanner *)payload;
    return serialize(scanner, buffer);
}

void tree_sitter_html_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
    Scanner *scanner = (Scanner *)payload;
    deserialize(scanner, buffer, length);
}

void tree_sitter_html_external_scanner_destroy(void *payload) {
    Scanner *scanner = (Scanner *)payload;
    stack_clear(scanner);
    array_delete(&scanner->named);
    array_delete(&scanner->above);
    ts_free(scanner);
}
