#pragma once

class QAccessibleInterface;

// The page's content on the accessibility bus, and the focus a screen reader follows there.
//
// The engine calls focused, in each of the page's frames, the node it last focused there (else
// the frame's document), whatever has the keyboard: with the keyboard on the header, the page's
// document and a card's frame would be focused too. So the program serves the web view and every
// node of the page through objects of its own, which say what the engine's say (names, roles,
// actions, text, values, boxes) but for the focus: the one node focused is the one the last focus
// event passed on to the bus named, and only while the keyboard is in the page. Events about the
// page's nodes reach the bus as events about the program's objects.

// What the bus is given for `iface`: the program's own object for the web view or a node of its
// page, `iface` itself for anything else.
QAccessibleInterface *servedAccessible(QAccessibleInterface *iface);

// Passes the accessibility events on to the bus, each focus event only when it names what has the
// keyboard (see pagenodes.cpp). Installed before the application object is made.
void installFocusEvents();

// From here on nothing more reaches the bus: the program is ending, and what its windows and the
// web engine do as they are taken down (a focus moved to the web view as the page goes) is nothing
// a reader should hear, least of all after the client's window has named its own focus.
void endAccessibleEvents();

// Tells the bus again of the page's control that has the keyboard (the one the last focus event
// named, if the engine still calls it focused): the keyboard came back to the page with its
// window, and the engine says nothing of a focus it kept.
void announcePageFocus();
