#include "pagenodes.h"

#include "pageslot.h"
#include "ui/kit/accessibleevents.h"
#include "windowactivation.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QQuickItem>
#include <QEvent>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

bool isWebView(const QObject *object)
{
    return object && object->inherits("QQuickWebEngineView");
}

// The web view, or the item right under it that draws its page (the engine hangs the page's
// first node under either).
bool standsForWebView(const QObject *object)
{
    if (isWebView(object)) return true;
    const auto *item = qobject_cast<const QQuickItem *>(object);
    return item && isWebView(item->parentItem());
}

// An object of the program's own (an item, a window, the application), which no node of a page is.
bool isProgramsOwn(const QObject *object)
{
    return object && (qobject_cast<const QQuickItem *>(object) || object->isWindowType() || object == qApp);
}

// The focus the bus is told of: the object the last focus event passed on named.
QAccessible::Id s_lastFocus = 0;

// The program's object for the web view or one node of its page: it answers as the engine's
// does, but for the focus (see pagenodes.h). It is owned by the accessibility cache, as every
// interface given out, and goes with the engine's: before the bus's next question is answered, so
// a reader that asks about it hears it has gone, as it would of the engine's own.
class PageNode final : public QAccessibleInterface,
                       public QAccessibleActionInterface,
                       public QAccessibleTextInterface,
                       public QAccessibleValueInterface,
                       public QAccessibleTableInterface,
                       public QAccessibleTableCellInterface {
public:
    // The one serving `engine`'s node (or the web view), made on the first ask.
    static PageNode *of(QAccessibleInterface *engine)
    {
        Registry &r = registry();
        if (PageNode *known = r.byEngine.value(engine)) {
            if (known->live()) return known;
            // That node has gone, and another has come at its address.
            r.byEngine.remove(engine);
            known->m_engine = nullptr;
            r.gone << known->m_id;
        }
        watchTheBus();
        auto *node = new PageNode(engine);
        r.byEngine.insert(engine, node);
        r.own.insert(node, node);
        return node;
    }

    // `iface` as one of these, if it is one. (Asked of the registry: the engine's interfaces carry
    // no type information to ask them.)
    static PageNode *cast(const QAccessibleInterface *iface) { return registry().own.value(iface); }

    // The engine's node `iface` serves, when it is one of these (and that node is still there).
    static QAccessibleInterface *engineOf(const QAccessibleInterface *iface)
    {
        const PageNode *node = cast(iface);
        return node ? node->engine() : nullptr;
    }

    ~PageNode() override
    {
        Registry &r = registry();
        r.own.remove(this);
        if (m_engine && r.byEngine.value(m_engine) == this) r.byEngine.remove(m_engine);
    }

    // QAccessibleInterface
    bool isValid() const override { return engine() && m_engine->isValid(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return engine() ? m_engine->window() : nullptr; }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        QList<QPair<QAccessibleInterface *, QAccessible::Relation>> out;
        if (!engine()) return out;
        for (const auto &[iface, relation] : m_engine->relations(match))
            out.append({served(iface), relation});
        return out;
    }
    QAccessibleInterface *focusChild() const override
    {
        QAccessibleInterface *focused = focusedNode();
        int depth = 0;
        for (QAccessibleInterface *up = focused; up && depth < 256; up = up->parent(), ++depth)
            if (up == this) return focused;
        return nullptr;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        return engine() ? served(m_engine->childAt(x, y)) : nullptr;
    }
    QAccessibleInterface *parent() const override { return engine() ? served(m_engine->parent()) : nullptr; }
    QAccessibleInterface *child(int index) const override
    {
        return engine() ? served(m_engine->child(index)) : nullptr;
    }
    int childCount() const override { return engine() ? m_engine->childCount() : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // (The engine takes whatever it is given for one of its own nodes.)
        QAccessibleInterface *own = engineOf(child);
        return engine() && own ? m_engine->indexOfChild(own) : -1;
    }
    QString text(QAccessible::Text t) const override { return engine() ? m_engine->text(t) : QString(); }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (engine()) m_engine->setText(t, text);
    }
    QRect rect() const override { return engine() ? m_engine->rect() : QRect(); }
    QAccessible::Role role() const override { return engine() ? m_engine->role() : QAccessible::NoRole; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!engine()) {
            state.invalid = true;
            return state;
        }
        state = m_engine->state();
        state.focused = hasFocus();
        return state;
    }
    QColor foregroundColor() const override { return engine() ? m_engine->foregroundColor() : QColor(); }
    QColor backgroundColor() const override { return engine() ? m_engine->backgroundColor() : QColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (!engine() || !m_engine->interface_cast(type)) return nullptr;
        switch (type) {
        case QAccessible::ActionInterface:
            return static_cast<QAccessibleActionInterface *>(this);
        case QAccessible::TextInterface:
            return static_cast<QAccessibleTextInterface *>(this);
        case QAccessible::ValueInterface:
            return static_cast<QAccessibleValueInterface *>(this);
        case QAccessible::TableInterface:
            return static_cast<QAccessibleTableInterface *>(this);
        case QAccessible::TableCellInterface:
            return static_cast<QAccessibleTableCellInterface *>(this);
        default:
            return nullptr;
        }
    }

    // QAccessibleActionInterface
    QStringList actionNames() const override { return action() ? action()->actionNames() : QStringList(); }
    QString localizedActionName(const QString &name) const override
    {
        return action() ? action()->localizedActionName(name) : QString();
    }
    QString localizedActionDescription(const QString &name) const override
    {
        return action() ? action()->localizedActionDescription(name) : QString();
    }
    void doAction(const QString &name) override
    {
        if (action()) action()->doAction(name);
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        return action() ? action()->keyBindingsForAction(name) : QStringList();
    }

    // QAccessibleTextInterface
    void selection(int index, int *start, int *end) const override
    {
        if (textOf()) {
            textOf()->selection(index, start, end);
        } else {
            *start = 0;
            *end = 0;
        }
    }
    int selectionCount() const override { return textOf() ? textOf()->selectionCount() : 0; }
    void addSelection(int start, int end) override
    {
        if (textOf()) textOf()->addSelection(start, end);
    }
    void removeSelection(int index) override
    {
        if (textOf()) textOf()->removeSelection(index);
    }
    void setSelection(int index, int start, int end) override
    {
        if (textOf()) textOf()->setSelection(index, start, end);
    }
    int cursorPosition() const override { return textOf() ? textOf()->cursorPosition() : 0; }
    void setCursorPosition(int position) override
    {
        if (textOf()) textOf()->setCursorPosition(position);
    }
    QString text(int start, int end) const override { return textOf() ? textOf()->text(start, end) : QString(); }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start, int *end) const override
    {
        if (textOf()) return textOf()->textBeforeOffset(offset, boundary, start, end);
        *start = *end = -1;
        return {};
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start, int *end) const override
    {
        if (textOf()) return textOf()->textAfterOffset(offset, boundary, start, end);
        *start = *end = -1;
        return {};
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start, int *end) const override
    {
        if (textOf()) return textOf()->textAtOffset(offset, boundary, start, end);
        *start = *end = -1;
        return {};
    }
    int characterCount() const override { return textOf() ? textOf()->characterCount() : 0; }
    QRect characterRect(int offset) const override { return textOf() ? textOf()->characterRect(offset) : QRect(); }
    int offsetAtPoint(const QPoint &point) const override { return textOf() ? textOf()->offsetAtPoint(point) : -1; }
    void scrollToSubstring(int start, int end) override
    {
        if (textOf()) textOf()->scrollToSubstring(start, end);
    }
    QString attributes(int offset, int *start, int *end) const override
    {
        if (textOf()) return textOf()->attributes(offset, start, end);
        *start = *end = offset;
        return {};
    }

    // QAccessibleValueInterface
    QVariant currentValue() const override { return value() ? value()->currentValue() : QVariant(); }
    void setCurrentValue(const QVariant &v) override
    {
        if (value()) value()->setCurrentValue(v);
    }
    QVariant maximumValue() const override { return value() ? value()->maximumValue() : QVariant(); }
    QVariant minimumValue() const override { return value() ? value()->minimumValue() : QVariant(); }
    QVariant minimumStepSize() const override { return value() ? value()->minimumStepSize() : QVariant(); }

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return tableOf() ? served(tableOf()->caption()) : nullptr; }
    QAccessibleInterface *summary() const override { return tableOf() ? served(tableOf()->summary()) : nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        return tableOf() ? served(tableOf()->cellAt(row, column)) : nullptr;
    }
    int selectedCellCount() const override { return tableOf() ? tableOf()->selectedCellCount() : 0; }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        return tableOf() ? servedAll(tableOf()->selectedCells()) : QList<QAccessibleInterface *>();
    }
    QString columnDescription(int column) const override
    {
        return tableOf() ? tableOf()->columnDescription(column) : QString();
    }
    QString rowDescription(int row) const override { return tableOf() ? tableOf()->rowDescription(row) : QString(); }
    int selectedColumnCount() const override { return tableOf() ? tableOf()->selectedColumnCount() : 0; }
    int selectedRowCount() const override { return tableOf() ? tableOf()->selectedRowCount() : 0; }
    int columnCount() const override { return tableOf() ? tableOf()->columnCount() : 0; }
    int rowCount() const override { return tableOf() ? tableOf()->rowCount() : 0; }
    QList<int> selectedColumns() const override { return tableOf() ? tableOf()->selectedColumns() : QList<int>(); }
    QList<int> selectedRows() const override { return tableOf() ? tableOf()->selectedRows() : QList<int>(); }
    bool isColumnSelected(int column) const override { return tableOf() && tableOf()->isColumnSelected(column); }
    bool isRowSelected(int row) const override { return tableOf() && tableOf()->isRowSelected(row); }
    bool selectRow(int row) override { return tableOf() && tableOf()->selectRow(row); }
    bool selectColumn(int column) override { return tableOf() && tableOf()->selectColumn(column); }
    bool unselectRow(int row) override { return tableOf() && tableOf()->unselectRow(row); }
    bool unselectColumn(int column) override { return tableOf() && tableOf()->unselectColumn(column); }
    void modelChange(QAccessibleTableModelChangeEvent *event) override
    {
        if (tableOf()) tableOf()->modelChange(event);
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return cell() && cell()->isSelected(); }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        return cell() ? servedAll(cell()->columnHeaderCells()) : QList<QAccessibleInterface *>();
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override
    {
        return cell() ? servedAll(cell()->rowHeaderCells()) : QList<QAccessibleInterface *>();
    }
    int columnIndex() const override { return cell() ? cell()->columnIndex() : 0; }
    int rowIndex() const override { return cell() ? cell()->rowIndex() : 0; }
    int columnExtent() const override { return cell() ? cell()->columnExtent() : 1; }
    int rowExtent() const override { return cell() ? cell()->rowExtent() : 1; }
    QAccessibleInterface *table() const override { return cell() ? served(cell()->table()) : nullptr; }

    // Whether the bus is to call this node focused: the keyboard is in the page, the engine calls
    // it focused, and it is the node the last focus event passed on named, or that node no longer
    // has the engine's focus (a click into a frame that holds only text moves it without an
    // event; the engine then calls one node of the page focused, where the keyboard is).
    bool hasFocus() const
    {
        if (!PageSlot::keyboardInPage() || !engineFocused()) return false;
        if (m_id == s_lastFocus) return true;
        const PageNode *last = cast(QAccessible::accessibleInterface(s_lastFocus));
        return !(last && last->engineFocused());
    }

    // Whether the engine itself still calls this node focused.
    bool engineFocused() const { return engine() && m_engine->state().focused; }

private:
    struct Registry {
        QHash<QAccessibleInterface *, PageNode *> byEngine;
        QHash<const QAccessibleInterface *, PageNode *> own;
        // Those whose engine's node has gone, to be let go at the next sweep.
        QList<QAccessible::Id> gone;
        bool watching = false;
    };
    // (Kept until the program ends: the cache lets the last of these go as it ends.)
    static Registry &registry()
    {
        static auto *r = new Registry;
        return *r;
    }

    // The engine lets its nodes go as it likes (a page that follows a link lets all of them go) and
    // says nothing of it. The bus's questions reach the window's thread as events for the bridge's
    // object, one at a time: before each, the nodes whose engine's node has gone are let go, so
    // the question finds none of them (one it found would answer as an invalid object, and Qt
    // would warn of each question).
    class BusWatch : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::MetaCall && watched->inherits("QDBusVirtualObject")) sweep();
            return false;
        }
    };
    static void watchTheBus()
    {
        Registry &r = registry();
        if (r.watching || !qApp) return;
        r.watching = true;
        qApp->installEventFilter(new BusWatch(qApp));
    }
    static void sweep()
    {
        Registry &r = registry();
        for (PageNode *node : std::as_const(r.byEngine))
            if (!node->live()) r.gone << node->m_id;
        for (QAccessible::Id id : std::exchange(r.gone, {}))
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }

    explicit PageNode(QAccessibleInterface *engine)
        : m_engine(engine), m_engineId(QAccessible::uniqueId(engine)),
          m_id(QAccessible::registerAccessibleInterface(this))
    {
    }

    // The engine's node is still the one this serves: the engine lets its nodes go through the
    // cache, which then names none by its number.
    bool live() const { return m_engine && QAccessible::accessibleInterface(m_engineId) == m_engine; }
    QAccessibleInterface *engine() const { return live() ? m_engine : nullptr; }

    QAccessibleActionInterface *action() const { return engine() ? m_engine->actionInterface() : nullptr; }
    QAccessibleTextInterface *textOf() const { return engine() ? m_engine->textInterface() : nullptr; }
    QAccessibleValueInterface *value() const { return engine() ? m_engine->valueInterface() : nullptr; }
    QAccessibleTableInterface *tableOf() const { return engine() ? m_engine->tableInterface() : nullptr; }
    QAccessibleTableCellInterface *cell() const { return engine() ? m_engine->tableCellInterface() : nullptr; }

    static QList<QAccessibleInterface *> servedAll(const QList<QAccessibleInterface *> &ifaces)
    {
        QList<QAccessibleInterface *> out;
        out.reserve(ifaces.size());
        for (QAccessibleInterface *iface : ifaces)
            out << served(iface);
        return out;
    }
    static QAccessibleInterface *served(QAccessibleInterface *iface) { return servedAccessible(iface); }

    // The node the bus calls focused, if any.
    static QAccessibleInterface *focusedNode()
    {
        QAccessibleInterface *last = s_lastFocus ? QAccessible::accessibleInterface(s_lastFocus) : nullptr;
        const PageNode *node = cast(last);
        return node && node->hasFocus() ? last : nullptr;
    }

    QAccessibleInterface *m_engine;
    QAccessible::Id m_engineId;
    QAccessible::Id m_id;
};

// Whether `iface` is a node of a page the program shows (not the web view itself).
bool isEngineNode(QAccessibleInterface *iface)
{
    if (isProgramsOwn(iface->object())) return false;
    int depth = 0;
    for (QAccessibleInterface *up = iface->parent(); up && depth < 256; up = up->parent(), ++depth) {
        if (standsForWebView(up->object())) return true;
        if (isProgramsOwn(up->object())) return false;
    }
    return false;
}

} // namespace

QAccessibleInterface *servedAccessible(QAccessibleInterface *iface)
{
    if (!iface || PageNode::cast(iface)) return iface;
    QObject *object = iface->object();
    if (standsForWebView(object)) {
        // The view's own, for the item that draws its page too.
        QAccessibleInterface *view = isWebView(object) ? iface : nullptr;
        if (!view) view = QAccessible::queryAccessibleInterface(static_cast<QQuickItem *>(object)->parentItem());
        return view ? PageNode::of(view) : iface;
    }
    return isEngineNode(iface) ? PageNode::of(iface) : iface;
}

namespace {

// The same event about `iface`.
std::unique_ptr<QAccessibleEvent> eventAbout(QAccessibleEvent *event, QAccessibleInterface *iface)
{
    switch (event->type()) {
    case QAccessible::StateChanged:
        return std::make_unique<QAccessibleStateChangeEvent>(
            iface, static_cast<QAccessibleStateChangeEvent *>(event)->changedStates());
    case QAccessible::ValueChanged:
        return std::make_unique<QAccessibleValueChangeEvent>(
            iface, static_cast<QAccessibleValueChangeEvent *>(event)->value());
    case QAccessible::TextCaretMoved:
        return std::make_unique<QAccessibleTextCursorEvent>(
            iface, static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
    case QAccessible::TextSelectionChanged: {
        const auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        auto out = std::make_unique<QAccessibleTextSelectionEvent>(iface, e->selectionStart(), e->selectionEnd());
        out->setCursorPosition(e->cursorPosition());
        return out;
    }
    case QAccessible::TextInserted: {
        const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        auto out = std::make_unique<QAccessibleTextInsertEvent>(iface, e->changePosition(), e->textInserted());
        out->setCursorPosition(e->cursorPosition());
        return out;
    }
    case QAccessible::TextRemoved: {
        const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        auto out = std::make_unique<QAccessibleTextRemoveEvent>(iface, e->changePosition(), e->textRemoved());
        out->setCursorPosition(e->cursorPosition());
        return out;
    }
    case QAccessible::TextUpdated: {
        const auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        auto out = std::make_unique<QAccessibleTextUpdateEvent>(iface, e->changePosition(), e->textRemoved(),
                                                                e->textInserted());
        out->setCursorPosition(e->cursorPosition());
        return out;
    }
    case QAccessible::TableModelChanged: {
        const auto *e = static_cast<QAccessibleTableModelChangeEvent *>(event);
        auto out = std::make_unique<QAccessibleTableModelChangeEvent>(iface, e->modelChangeType());
        out->setFirstRow(e->firstRow());
        out->setFirstColumn(e->firstColumn());
        out->setLastRow(e->lastRow());
        out->setLastColumn(e->lastColumn());
        return out;
    }
    default:
        return std::make_unique<QAccessibleEvent>(iface, event->type());
    }
}

// A screen reader reads what the last focus event names. When the web view takes the keyboard,
// the engine may announce the page's document (or a frame's) after the control the focus went to
// (the page's first control, on Tab into it; a card's field in a frame), and the reader would read
// the document in place of the control. So, while the keyboard is in the page, a document's focus
// event is not passed on while the control the last focus event named still has the focus (see
// lastControlKeepsFocus), nor on the keyboard's way in by Tab before the control's (the engine
// may focus a frame's document on the way, an object a reader would read as "document"). While the keyboard is not in
// the page (it is in the header), the page's own focus changes (a script's, a field's autofocus) are not passed on as
// focus events: the reader stays where the keyboard is.
class FocusEvents {
public:
    static void install() { s_previous = QAccessible::installUpdateHandler(&FocusEvents::handle); }
    static void end() { s_ended = true; }

private:
    static void handle(QAccessibleEvent *event)
    {
        if (s_ended) return;
        if (passWindowActivation(event, &FocusEvents::forward)) return;
        QAccessibleInterface *iface = event->accessibleInterface();
        if (!iface) {
            forward(event);
            return;
        }
        // The engine's own answer says whether its node took the focus; the rest is asked of what
        // the bus is given.
        QAccessibleInterface *served = servedAccessible(iface);
        if (!announcesFocus(*event, *iface)) {
            pass(event, iface, served);
            return;
        }
        // The page's place takes the focus only on the keyboard's way into the page, whose
        // control is announced next.
        if (qobject_cast<PageSlot *>(served->object())) return;
        // Nothing a reader could name: a dialog that has just gone (its card emptied, on the way
        // back to what opened it), an item of no role. The focus goes on from there at once.
        if (saysNothing(*served)) return;
        const bool inPage = insidePage(served);
        if (inPage && !PageSlot::keyboardInPage()) {
            // A state change may carry more than the focus: only a focus event is held back.
            if (event->type() != QAccessible::Focus) pass(event, iface, served);
            return;
        }
        if (isDocument(served) && (PageSlot::enteringByTab() || lastControlKeepsFocus(served))) return;
        if (inPage) PageSlot::controlAnnounced();
        // (Before the bus hears of it: it asks the object's state as it passes the change on.)
        s_lastFocus = QAccessible::uniqueId(served);
        pass(event, iface, served);
    }

    static bool announcesFocus(const QAccessibleEvent &event, QAccessibleInterface &iface)
    {
        if (event.type() == QAccessible::Focus) return true;
        return event.type() == QAccessible::StateChanged &&
               static_cast<const QAccessibleStateChangeEvent &>(event).changedStates().focused && iface.state().focused;
    }

    static bool saysNothing(QAccessibleInterface &iface)
    {
        const QAccessible::Role role = iface.role();
        return (role == QAccessible::Dialog || role == QAccessible::NoRole) && iface.text(QAccessible::Name).isEmpty();
    }

    // Whether `iface` is the page's content: a web document or something inside one.
    static bool insidePage(QAccessibleInterface *iface)
    {
        for (int depth = 0; iface && depth < 256; ++depth, iface = iface->parent())
            if (isDocument(iface)) return true;
        return false;
    }

    static bool isDocument(QAccessibleInterface *iface)
    {
        const QAccessible::Role role = iface->role();
        return role == QAccessible::WebDocument || role == QAccessible::Document;
    }

    // Whether the last focus event passed on named a control of the page that still has the
    // focus: one inside `document` (whose event comes late, as the web view takes the keyboard), or
    // one the engine still calls focused (as the keyboard comes into the page, a frame's document
    // is announced in no fixed order with the control's, in another document).
    static bool lastControlKeepsFocus(QAccessibleInterface *document)
    {
        QAccessibleInterface *last = s_lastFocus ? QAccessible::accessibleInterface(s_lastFocus) : nullptr;
        const PageNode *node = PageNode::cast(last);
        if (!node || isDocument(last)) return false;
        if (node->engineFocused()) return true;
        int depth = 0;
        for (QAccessibleInterface *up = last->parent(); up && depth < 256; up = up->parent(), ++depth)
            if (up == document) return true;
        return false;
    }

    // On to the bus, about what the bus is given for the event's object.
    static void pass(QAccessibleEvent *event, QAccessibleInterface *iface, QAccessibleInterface *served)
    {
        if (served == iface) {
            forward(event);
            return;
        }
        const std::unique_ptr<QAccessibleEvent> about = eventAbout(event, served);
        forward(about.get());
    }

    // To the handler before this one, else to the accessibility bridge.
    static void forward(QAccessibleEvent *event)
    {
        if (s_previous)
            s_previous(event);
        else
            ui::accessibleevents::toBridge(event);
    }

    static inline QAccessible::UpdateHandler s_previous = nullptr;
    static inline bool s_ended = false;
};

} // namespace

void announcePageFocus()
{
    QAccessibleInterface *last = s_lastFocus ? QAccessible::accessibleInterface(s_lastFocus) : nullptr;
    const PageNode *node = PageNode::cast(last);
    if (!node || !node->engineFocused()) return;
    QAccessibleEvent event(last, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void installFocusEvents()
{
    FocusEvents::install();
}

void endAccessibleEvents()
{
    FocusEvents::end();
}
