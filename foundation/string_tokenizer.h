// Splits a request line into its fields at a whole-string delimiter.
#pragma once

#include <string>

struct StringTokenizer {
    std::string text;       // handed out up to `position`
    std::string delimiter;  // a whole string, not a set of characters
    size_t position = 0;    // where the next token starts; walking keeps splitting linear

    StringTokenizer() = default;
    StringTokenizer(const std::string& text, const char* delimiter);
    // Takes the text over instead of copying it (a request line may be long).
    StringTokenizer(std::string&& text, const char* delimiter);

    void Assign(const std::string& text, const char* delimiter);
    std::string GetRemaining() const;

    // True while both the text and the delimiter are non-empty.
    bool HasMoreTokens() const;
    // The text before the next delimiter (possibly empty); moves past it.
    // The last token takes the text's storage, leaving the text empty.
    std::string NextToken();
    // Tokens left, without changing this tokenizer; a trailing delimiter adds
    // no empty token.
    int CountTokens() const;
};
