#pragma once
// A list that keeps entries in use order, most recent at the head, for
// LRUCache. Nodes are owned by the list; relinking never walks it.
#include <cstdint>
#include <memory>
#include <utility>

namespace kestovar {

template <typename Payload>
class DoublyLinkedList {
public:
    struct Node {
        Payload payload;
        Node* previous = nullptr;  // nearer the head
        Node* next = nullptr;      // nearer the tail
    };

    DoublyLinkedList() = default;
    DoublyLinkedList(const DoublyLinkedList&) = delete;
    DoublyLinkedList& operator=(const DoublyLinkedList&) = delete;
    ~DoublyLinkedList() {
        // Iteratively: a recursive chain of owners would overflow the stack on long lists.
        for (Node* node = head_; node;) {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }

    std::int64_t count() const { return count_; }
    Node* head() const { return head_; }
    Node* tail() const { return tail_; }

    // A new node in front of the head; the list owns it.
    Node* addHead(Payload payload) {
        Node* node = new Node{std::move(payload), nullptr, head_};
        if (head_) head_->previous = node;
        head_ = node;
        if (!tail_) tail_ = node;
        ++count_;
        return node;
    }

    // `node` must belong to this list.
    void moveToHead(Node* node) {
        if (node == head_) return;
        Node* p = node->previous;
        Node* n = node->next;
        if (p) p->next = n;
        if (n) n->previous = p;
        if (node == tail_) tail_ = p;
        node->next = head_;
        if (head_) head_->previous = node;
        node->previous = nullptr;
        head_ = node;
    }

    // Unlinks the tail and hands it over; nothing when the list is empty.
    std::unique_ptr<Node> removeTail() {
        if (!tail_) return nullptr;
        Node* node = tail_;
        Node* p = node->previous;
        if (p) p->next = nullptr;
        tail_ = p;
        if (count_ == 1) head_ = nullptr;
        --count_;
        node->previous = nullptr;
        return std::unique_ptr<Node>(node);
    }

    // Unlinks `node`, which must belong to this list, and hands it over.
    std::unique_ptr<Node> remove(Node* node) {
        Node* p = node->previous;
        Node* n = node->next;
        if (p) p->next = n;
        if (n) n->previous = p;
        if (node == head_) head_ = n;
        if (node == tail_) tail_ = p;
        --count_;
        node->previous = nullptr;
        node->next = nullptr;
        return std::unique_ptr<Node>(node);
    }

private:
    std::int64_t count_ = 0;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
};

}  // namespace kestovar
