#pragma once

namespace corvantile {

// What text recognition does with the text it read from an image card.
enum class OCRAction {
    copy,   // put the text on the clipboard, where it is captured like any copy
    paste,  // put it on the clipboard and paste it into the application in front
};

}  // namespace corvantile
